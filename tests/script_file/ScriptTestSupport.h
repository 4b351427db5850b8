// Helpers of the script file tests: a fresh temporary directory per test,
// column lists built from a table of values, and file bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "SplitRules.h"
#include <tavrinscript/TavrinColumn.h>

// One column value of a table: nullopt is NULL.
typedef std::optional<std::string> Value;
typedef std::vector<Value> Values;

// A directory made fresh for one test and removed with everything in it.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A column list that frees its values when it goes away.
class COwnedList {
public:
    COwnedList() = default;
    explicit COwnedList(const Values& values);
    ~COwnedList() { TavrinColumnRemoveAll(m_columns); }
    COwnedList(const COwnedList&) = delete;
    COwnedList& operator=(const COwnedList&) = delete;

    CTavrinColumnList& Get() { return m_columns; }
    Values ToValues() const;

private:
    CTavrinColumnList m_columns;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Readable form of values, for failure messages.
std::string Describe(const Values& values);

// Random lines of the bytes that matter to splitting (quotes, commas, the
// NULL marker's bytes, CR, and with lineEnds NUL, LF and a byte order
// mark's first byte), of 0 to maxLength bytes.
std::vector<std::string> RandomLines(unsigned seed, size_t count, size_t maxLength, bool lineEnds);
