// Where a written script goes. A file is written under a temporary name in
// its own directory and renamed over the target only when complete, so a
// failure leaves nothing half-written; a device or pipe that already exists
// (such as /dev/full) is written directly; "-" is the standard output.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tavrinscript/TavrinScript.h>
#include <tavrinscript/TextServices.h>

class CScriptOutput {
public:
    CScriptOutput();
    // Removes the temporary file of an output never committed.
    ~CScriptOutput();
    CScriptOutput(const CScriptOutput&) = delete;
    CScriptOutput& operator=(const CScriptOutput&) = delete;

    // Opens the writer on path for the record form type with key.
    bool Open(const std::string& path, TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key,
              std::string& error);
    CTavrinWriter1& Writer() { return *m_writer; }
    // Writes one line; false with error set to the writer's reason.
    bool Write(const CTavrinColumnList& columns, const int* plainLine, std::string& error);
    // The writer's latest failure as a message for path.
    std::string DescribeFailure() const;
    // Closes the writer and puts the file in place. false with error set
    // when any of it fails; the target then stays as it was.
    bool Commit(std::string& error);

private:
    void StopPump();
    std::string GetPumpError() const;

    CTavrinWriter1* m_writer = nullptr;
    std::string m_path;       // what the user named
    std::string m_target;     // the file renamed over: m_path, or the file a link names
    std::string m_tempPath;   // written, then renamed to m_path; empty for direct output
    int m_unnamed = -1;       // a file without a name until Commit links it (else m_tempPath's)
    std::thread m_pump;       // standard output: copies the pipe the writer writes
    mutable std::mutex m_pumpMutex;
    std::string m_pumpError;  // why the pump stopped early
};

// Whether a plain record carries value unchanged: an LF would end its line
// and a NUL its text; and the line's last value must not end in a CR,
// which the reader takes for part of the line's end.
inline bool FitsPlainLine(std::string_view value, bool lastOnLine = false) {
    return value.empty() || (!tavrin::HoldsEitherByte(value.data(), value.size(), '\n', '\0') &&
                             !(lastOnLine && value.back() == '\r'));
}

// Marks in inBlock (one flag per column of row, keyword included) the values
// of a row line that go through BLOB blocks so that the line fits in a
// record of every form: the longest first, until it fits. Values marked
// already stay marked and count as an empty placeholder; NULL values stay.
void FitRowLine(const CTavrinColumnList& row, std::vector<char>& inBlock);

// One line built by the tool, owning its values.
class CColumnLine {
public:
    CColumnLine() = default;
    CColumnLine(std::initializer_list<std::string_view> texts) {
        for (std::string_view text : texts) Add(text);
    }
    CColumnLine(const CColumnLine&) = delete;
    CColumnLine& operator=(const CColumnLine&) = delete;
    ~CColumnLine() { TavrinColumnRemoveAll(m_columns); }

    void Add(std::string_view text) {
        TavrinColumnAdd(m_columns, 0, text.data(), static_cast<uint32_t>(text.size()));
    }
    void AddNull() { TavrinColumnAdd(m_columns, 1, nullptr, 0); }
    const CTavrinColumnList& Get() const { return m_columns; }

private:
    CTavrinColumnList m_columns;
};

// Writes the BLOB block of one value: NULL (a block without data lines),
// empty (one data line of its keyword alone) or size bytes pulled from
// stream. 1, or 0 with the reason in the writer's error record.
// valueType: the type its "BLOB" line names, or null.
int WriteBlobValue(CTavrinWriter1& writer, const char* column, ISequentialStream* stream,
                   uint64_t size, bool isNull, const char* valueType = nullptr);
