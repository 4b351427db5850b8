// A fixture of an operator on a host's session over the recording database.
// After each test it checks that the operator released every database object
// it made and never released the host's session.
#pragma once

#include <gtest/gtest.h>

#include "OperatorTestSupport.h"
#include "RecordingDb.h"

class COperatorDbTest : public ::testing::Test {
protected:
    // Derived fixtures declare their tables in m_db first.
    void SetUp() override { m_operator->Initialize(m_session); }
    void TearDown() override {
        m_operator->Release();
        EXPECT_EQ(m_db.liveObjects, 0);
        EXPECT_EQ(m_session->RefCount(), 1u);
        m_session->Release();
    }

    CScratchDir m_dir;
    CRecordingDb m_db;
    CRecordingSession* m_session = new CRecordingSession(m_db);
    CTestOperator* m_operator = new CTestOperator();
};
