#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include <tavrinscript/TavrinFactory.h>
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

namespace {

// A marker that is only compared, never dereferenced. Being non-null, it also reveals a refusal
// that stores null in the out parameter.
CComponentBase* const kUntouched = reinterpret_cast<CComponentBase*>(0x1234);

TEST(Factory, RefusesUnknownKinds) {
    for (int kind : {0, 4, -1, 1000}) {
        CComponentBase* object = kUntouched;
        EXPECT_EQ(TavrinCreateInstance(kind, &object), 0) << kind;
        EXPECT_EQ(object, kUntouched) << kind;
    }
}

TEST(Factory, RefusesANullOutParameter) {
    EXPECT_EQ(TavrinCreateInstance(CIDDBSCRIPT_READER, nullptr), 0);
}

// Each kind gives an object of its class with one reference and an empty
// error record; the one Release gives back everything it allocated.
TEST(Factory, CreatesEachKindWithOneReference) {
    const struct {
        int kind;
        bool (*isRightClass)(CComponentBase*);
    } cases[] = {
        {CIDDBSCRIPT_WRITER, [](CComponentBase* o) { return dynamic_cast<CTavrinWriter1*>(o) != nullptr; }},
        {CIDDBSCRIPT_READER, [](CComponentBase* o) { return dynamic_cast<CTavrinReader1*>(o) != nullptr; }},
        {CIDDBSCRIPT_OPERATOR,
         [](CComponentBase* o) { return dynamic_cast<CTavrinOperator1*>(o) != nullptr; }},
    };
    for (const auto& c : cases) {
        // A first round lets any lazily built process-wide table exist
        // before the counted round.
        for (int round = 0; round < 2; ++round) {
            const int64_t liveBefore = CurrentAllocationCounts().live;
            CComponentBase* object = nullptr;
            ASSERT_EQ(TavrinCreateInstance(c.kind, &object), 1) << c.kind;
            ASSERT_NE(object, nullptr);
            EXPECT_TRUE(c.isRightClass(object)) << c.kind;
            const tavrin::CErrorRecord& record = object->GetErrorRecord();
            EXPECT_TRUE(record.message.empty());
            EXPECT_EQ(record.line, 0);
            EXPECT_FALSE(record.hasDetail);
            EXPECT_EQ(object->AddRef(), 2u);
            EXPECT_EQ(object->Release(), 1u);
            EXPECT_EQ(object->Release(), 0u);
            if (round == 1 && AllocationCountsAreLive()) {
                EXPECT_EQ(CurrentAllocationCounts().live, liveBefore) << c.kind;
            }
        }
    }
}

// The other classes' constructors are exported too; the kinds differ.
TEST(Factory, KindsAreDistinctClasses) {
    CComponentBase* writer = nullptr;
    CComponentBase* reader = nullptr;
    ASSERT_EQ(TavrinCreateInstance(CIDDBSCRIPT_WRITER, &writer), 1);
    ASSERT_EQ(TavrinCreateInstance(CIDDBSCRIPT_READER, &reader), 1);
    EXPECT_EQ(dynamic_cast<CTavrinReader1*>(writer), nullptr);
    EXPECT_EQ(dynamic_cast<CTavrinOperator1*>(writer), nullptr);
    EXPECT_EQ(dynamic_cast<CTavrinWriter1*>(reader), nullptr);
    EXPECT_EQ(dynamic_cast<CTavrinOperator1*>(reader), nullptr);
    // Each successful creation handed over one reference, so one Release apiece ends both objects.
    writer->Release();
    reader->Release();
}

}  // namespace
