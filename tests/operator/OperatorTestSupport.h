// Helpers shared by the operator tests: a scratch directory, script files
// written as bytes, and an operator whose protected steps are reachable.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tavrinscript/TavrinOperator.h>
#include "TavrinMessages.h"

// A fresh directory, removed with everything in it when the test ends.
class CScratchDir {
public:
    CScratchDir();
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    // Writes bytes to name, replacing it; returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

// Plain lines, each ended by CR LF.
std::string PlainScript(const std::vector<std::string>& lines);

// "%sの実行に失敗しました。" for keyword, as the operator records it.
std::string ExecuteFailed(const std::string& keyword);

class CTestOperator : public CTavrinOperator1 {
public:
    using CTavrinOperator1::AnalyzeCommand;
    using CTavrinOperator1::ExecuteCommand;
    using CTavrinOperator1::kNoPosition;
};

class CTavrinWriter1;

// A column given as this text is written as NULL.
inline const std::string kNullColumn = std::string("\x01NULL", 5);

// Writes one line of columns through an open writer; plainLine as the
// writer's WriteCSV takes it. Returns the writer's result.
int WriteLine(CTavrinWriter1& writer, const std::vector<std::string>& columns,
              const int* plainLine = nullptr);
