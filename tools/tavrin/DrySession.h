// The session of a dry run: it reaches no database. Statements are counted
// and not run, so the file header's "Command" lines (which a run executes
// before any section, whatever the sections' skip flags) change nothing
// either; opening a table or a cursor fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tavrinscript/TavrinScript.h>

class CDrySession final : public CDbSession1 {
public:
    int CreateCommand(CDbCommand1** command) override;
    std::string GetLastError() const override { return m_lastError; }
    int GetTableNames(std::vector<std::string>& names) override;
    int OpenCursor(const char* table, CDbCursor1** cursor) override;

    // Statements the run would have executed.
    uint64_t GetStatementsNotRun() const { return m_statements; }

private:
    friend class CDryCommand;
    ~CDrySession() override = default;

    uint64_t m_statements = 0;
    std::string m_lastError;
};
