#include "ScriptScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Commands.h"
#include "ToolText.h"

namespace {

constexpr char kStandardInput[] = "-";

// Closes a descriptor when it goes.
class CDescriptor {
public:
    explicit CDescriptor(int descriptor) : m_descriptor(descriptor) {}
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor() {
        if (m_descriptor >= 0) ::close(m_descriptor);
    }
    int Get() const { return m_descriptor; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor closes nothing.
    int Release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor;
};

// Where the standard input is kept while it is read.
std::string SpoolDirectory() {
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

// An unlinked temporary file in directory, or -1 with errno set.
int CreateSpoolFile(const std::string& directory) {
    const int descriptor = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors mean that O_TMPFILE itself is unsupported (EISDIR comes from kernels that
    // do not know the flag). Others, such as a missing directory, go back to the caller with errno
    // intact.
    if (descriptor >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return descriptor;
    }
    // A file system without unnamed temporary files: make one and unlink it.
    std::string name = directory + "/tavrin-stdin-XXXXXX";
    const int made = ::mkostemp(name.data(), O_CLOEXEC);
    if (made >= 0) ::unlink(name.c_str());
    return made;
}

// Copies the standard input into descriptor; on a failure errno says why.
enum class ECopy { kDone, kReadFailed, kWriteFailed };
ECopy CopyStandardInput(int descriptor) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ECopy::kReadFailed;
        if (got == 0) return ECopy::kDone;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(descriptor, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return ECopy::kWriteFailed;
            done += put;
        }
    }
}

const struct {
    const char* name;
    TAVRIN_ENCRYPTION_TYPE type;
} kForms[] = {
    {"plain", TAVRIN_ENCRYPTION_NONE},
    {"codec", TAVRIN_ENCRYPTION_CODEC},
    {"aes2", TAVRIN_ENCRYPTION_AES_2},
    {"aes3", TAVRIN_ENCRYPTION_AES_3},
};

}  // namespace

uint64_t CScriptLine::BlobPieceSize() const {
    if (!base64Text) return Text(1).size();
    const std::string_view text = Text(1);
    return tavrin::Base64DecodedSize(text.data(), text.size());
}

void CScriptScanner::SetDecodeBLOBData(bool decode) {
    // Kept here as well as in the reader, because Next derives each line's base64Text from it; the
    // two must agree.
    m_decodeBlobData = decode;
    m_reader->SetDecodeBLOBData(decode ? 1 : 0);
}

CScriptScanner::CScriptScanner() {
    CComponentBase* object = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_READER, &object);
    m_reader = static_cast<CTavrinReader1*>(object);
}

CScriptScanner::~CScriptScanner() {
    m_reader->Close();
    m_reader->Release();
}

bool ResolveScriptPath(const std::string& script, std::string& path, std::string& error) {
    if (script != kStandardInput) {
        path = script;
        return true;
    }
    // One copy for the whole process, however many readers open it.
    static int spool = -1;
    static std::string spoolError;
    if (spool < 0 && spoolError.empty()) {
        const std::string directory = SpoolDirectory();
        CDescriptor file(CreateSpoolFile(directory));
        const ECopy copied = file.Get() < 0 ? ECopy::kWriteFailed : CopyStandardInput(file.Get());
        if (copied == ECopy::kWriteFailed) {
            spoolError = Format(ToolText::kSpoolUncreatable, {DisplayText(directory), std::strerror(errno)});
        } else if (copied == ECopy::kReadFailed) {
            spoolError = Format(ToolText::kStdinUnreadable, {std::strerror(errno)});
        } else {
            spool = file.Release();
        }
    }
    if (spool < 0) {
        error = spoolError;
        return false;
    }
    path = "/proc/self/fd/" + std::to_string(spool);
    return true;
}

std::string ScriptDisplayName(const std::string& script) {
    return script == kStandardInput ? "stdin" : DisplayText(script);
}

bool CScriptScanner::Open(const std::string& script, TAVRIN_ENCRYPTION_TYPE type,
                          const CEncryptionKey& key, std::string& error) {
    m_path = ScriptDisplayName(script);
    m_type = type;
    if (!ResolveScriptPath(script, m_filePath, error)) return false;
    {
        const CDescriptor file(::open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
            error = Format(ToolText::kCannotOpenScript, {m_path}) + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            error = Format(ToolText::kCannotOpenScript, {m_path}) + ": " + std::strerror(EISDIR);
            return false;
        }
        m_fileSize = static_cast<uint64_t>(status.st_size);
        // Only a regular file is looked at: a pipe's bytes would be used up.
        const TAVRIN_SCRIPT_LOOK look =
            S_ISREG(status.st_mode) ? TavrinLookAtScript(m_filePath.c_str()) : TAVRIN_LOOK_OTHER;
        const bool keyed = IsAesForm(type);
        if (!keyed && look == TAVRIN_LOOK_CIPHER_RECORDS) {
            error = Format(ToolText::kLooksEncrypted, {m_path});
            return false;
        }
        if (keyed && (look == TAVRIN_LOOK_PLAIN || look == TAVRIN_LOOK_CODEC)) {
            error = Format(look == TAVRIN_LOOK_PLAIN ? ToolText::kLooksPlain : ToolText::kLooksCodec,
                           {m_path});
            return false;
        }
    }
    m_reader->SetFileName(m_filePath.c_str());
    if (!m_reader->SetEncryptionType(type, key) || !m_reader->Open()) {
        const std::string why = DescribeRecord(m_reader->GetErrorRecord());
        error = Format(ToolText::kCannotOpenScript, {m_path});
        if (!why.empty()) error += ": " + why;
        return false;
    }
    // Positions count the script's bytes, which a compressed file holds
    // more of than its own size.
    m_fileSize = m_reader->GetScriptSize();
    return true;
}

const char* CScriptScanner::GetUnitName() const {
    return m_type == TAVRIN_ENCRYPTION_NONE ? "line" : "record";
}

std::string CScriptScanner::Locate(const CScriptLine& line) const {
    // Uses the unit stored in the line, since the scanner's form may have changed after that line
    // was read.
    return m_path + " " + line.unit + " " + std::to_string(line.number) + " (byte " +
           std::to_string(line.position) + ")";
}

CScriptScanner::EResult CScriptScanner::Next(CScriptLine& line) {
    uint32_t position = 0;
    // Where a read that fails began, past 4 GiB too.
    const uint64_t start = m_reader->GetReadPosition();
    // Every earlier read succeeded, so the reader's record holds only what
    // this read reports (nothing, for a record that fails without a message).
    if (!m_reader->ReadCSV(line.m_columns, position)) {
        const tavrin::CErrorRecord& record = m_reader->GetErrorRecord();
        if (TavrinIsEndOfScript(record)) return EResult::kEnd;
        if (m_lines == 0 && TavrinIsDecryptFailure(record)) {
            m_error = Format(ToolText::kKeyDoesNotOpen, {m_path});
            return EResult::kError;
        }
        const std::string why = DescribeRecord(record);
        m_error = Format(ToolText::kRecordUnreadable,
                         {m_path, GetUnitName(), std::to_string(m_lines + 1),
                          std::to_string(start),
                          why.empty() ? std::string(ToolText::kRecordCutShort) : ": " + why});
        return EResult::kError;
    }
    line.position = position;
    line.number = ++m_lines;
    line.unit = GetUnitName();
    line.endedInsideQuote = m_reader->EndedInsideQuote() != 0;
    // The codec form's pieces are split as CSV: raw bytes, never Base64.
    line.base64Text = !m_decodeBlobData && m_type != TAVRIN_ENCRYPTION_CODEC;
    // Both keywords that change the reading start with 'E', which no row's
    // keyword does: most lines need no look-up.
    const CTavrinColumnData& keyword = line.m_columns[0];
    if (keyword.nullFlag || !keyword.data || keyword.data[0] != 'E') return EResult::kLine;
    TAVRIN_COMMAND_MODE command;
    if (TavrinFindCommand(keyword.data, command)) {
        TavrinApplyEncodeLine(*m_reader, command, line.m_columns);
        if (command == TAVRIN_COMMAND_ENCODE) m_type = TAVRIN_ENCRYPTION_CODEC;
    }
    return EResult::kLine;
}

// Matches the exact lower-case name; on false, type is left untouched.
bool ParseFormName(const std::string& name, TAVRIN_ENCRYPTION_TYPE& type) {
    for (const auto& form : kForms) {
        if (name == form.name) {
            type = form.type;
            return true;
        }
    }
    return false;
}

const char* FormName(TAVRIN_ENCRYPTION_TYPE type) {
    for (const auto& form : kForms) {
        if (type == form.type) return form.name;
    }
    return "plain";
}
