#include "ScriptOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Commands.h"
#include "StopSignals.h"
#include "ToolText.h"

namespace {

// The default mode of a new file under the process's umask.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Copies everything from the pipe to the standard output until the writer
// closes its end. Returns why it stopped early, or empty. Runs on its own
// thread, hence the thread-safe error texts.
std::string PumpToStdout(int pipeRead) {
    const auto why = [] { return std::error_code(errno, std::generic_category()).message(); };
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(pipeRead, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return why();
        if (got == 0) return "";
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(STDOUT_FILENO, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            // The reader went away: the end a shell expects, not a failure.
            if (put < 0 && errno == EPIPE) EndForClosedOutput();
            if (put < 0) return why();
            done += put;
        }
    }
}

// Syncs a closed file's data to its device before it is renamed into place.
void SyncFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

CScriptOutput::CScriptOutput() {
    CComponentBase* object = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_WRITER, &object);
    m_writer = static_cast<CTavrinWriter1*>(object);
    // Lines are written in 64 KiB runs, not one system call each; a write
    // error still fails the command, at the line that fills the buffer or
    // at Commit.
    m_writer->SetWriteBuffer(64 * 1024);
}

CScriptOutput::~CScriptOutput() {
    // Not committed: the output is unfinished, and an encrypted one must not
    // get the end record that says it is whole.
    m_writer->Abandon();
    m_writer->Release();
    StopPump();
    if (m_unnamed >= 0) ::close(m_unnamed);  // and the file is gone
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
    ReleaseTemporaryFile();
}

void CScriptOutput::StopPump() {
    if (m_pump.joinable()) m_pump.join();
}

std::string CScriptOutput::GetPumpError() const {
    const std::lock_guard<std::mutex> lock(m_pumpMutex);
    return m_pumpError;
}

bool CScriptOutput::Open(const std::string& path, TAVRIN_ENCRYPTION_TYPE type,
                         const CEncryptionKey& key, std::string& error) {
    // The frames are compressed after the records are encrypted.
    if (Writer().GetCompression() != 0 && IsAesForm(type)) {
        PrintWarning(path == "-" ? "the standard output" : DisplayText(path), ToolText::kEncryptedDoesNotShrink);
    }
    m_path = path;
    m_target = path;
    std::string writePath = path;
    int pipeWrite = -1;
    struct stat status {};
    if (path == "-") {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            error = Format(ToolText::kStdoutFailed, {std::strerror(errno)});
            return false;
        }
        // A reader that goes away makes writes fail instead of killing us.
        std::signal(SIGPIPE, SIG_IGN);
        pipeWrite = ends[1];
        writePath = "/proc/self/fd/" + std::to_string(pipeWrite);
        // The pump owns the read end. Closing it on an early stop makes the
        // writer's next write fail instead of blocking on a full pipe.
        m_pump = std::thread([this, pipeRead = ends[0]] {
            std::string why = PumpToStdout(pipeRead);
            ::close(pipeRead);
            const std::lock_guard<std::mutex> lock(m_pumpMutex);
            m_pumpError = std::move(why);
        });
    } else if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        const bool exists = S_ISREG(status.st_mode);
        // Through a symbolic link the file it names is replaced, not the link.
        if (exists) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                m_target = resolved;
                std::free(resolved);
            }
        }
        const mode_t mode = exists ? (status.st_mode & 07777) : NewFileMode();
        // A file without a name until it is whole leaves nothing behind
        // whatever ends the command, kill -9 too; where the file system
        // cannot make one, a hidden file beside the output that a signal
        // or a failure removes.
        m_unnamed = ::open(DirectoryOf(m_target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (m_unnamed >= 0) {
            ::fchmod(m_unnamed, mode);  // past the umask, as the file it replaces
            writePath = "/proc/self/fd/" + std::to_string(m_unnamed);
        } else {
            std::string pattern = DirectoryOf(m_target) + "/.tavrin-XXXXXX";
            const int descriptor = ::mkstemp(pattern.data());
            if (descriptor < 0) {
                error = Format(ToolText::kOutputUnwritable, {DisplayText(path), std::strerror(errno)});
                return false;
            }
            ::fchmod(descriptor, mode);
            ::close(descriptor);
            m_tempPath = pattern;
            writePath = pattern;
            GuardTemporaryFile(m_tempPath);
        }
    }
    m_writer->SetFileName(writePath.c_str());
    const bool opened = m_writer->Open(type, key) != 0;
    // The writer holds its own descriptor of the pipe now; the pump sees the
    // end of the data when the writer closes it.
    if (pipeWrite >= 0) ::close(pipeWrite);
    if (!opened) {
        error = DescribeFailure();
        return false;
    }
    return true;
}

bool CScriptOutput::Write(const CTavrinColumnList& columns, const int* plainLine,
                          std::string& error) {
    if (m_writer->WriteCSV(columns, plainLine)) return true;
    error = DescribeFailure();
    return false;
}

std::string CScriptOutput::DescribeFailure() const {
    if (m_path == "-") {
        // A broken pipe to the pump means the pump saw the real error.
        const std::string pumpError = GetPumpError();
        if (!pumpError.empty()) return Format(ToolText::kStdoutFailed, {pumpError});
        return Format(ToolText::kStdoutFailed, {DescribeRecord(m_writer->GetErrorRecord())});
    }
    return Format(ToolText::kOutputUnwritable,
                  {DisplayText(m_path), DescribeRecord(m_writer->GetErrorRecord())});
}

bool CScriptOutput::Commit(std::string& error) {
    try {
        // 0: the encrypted file's end record could not be made.
        if (!m_writer->Close()) {
            error = DescribeFailure();
            return false;
        }
    } catch (const tavrin::CFileException& failure) {
        error = Format(ToolText::kOutputUnwritable, {DisplayText(m_path), failure.GetText()});
        return false;
    }
    if (m_path == "-") {
        StopPump();
        if (!GetPumpError().empty()) {
            error = Format(ToolText::kStdoutFailed, {GetPumpError()});
            return false;
        }
        return true;
    }
    if (m_unnamed >= 0) {
        // The whole file gets a hidden name beside the output, which then
        // replaces the output as below.
        ::fsync(m_unnamed);
        std::string pattern = DirectoryOf(m_target) + "/.tavrin-XXXXXX";
        const int descriptor = ::mkstemp(pattern.data());
        if (descriptor < 0) {
            error = Format(ToolText::kOutputUnwritable, {DisplayText(m_path), std::strerror(errno)});
            return false;
        }
        ::close(descriptor);
        ::unlink(pattern.c_str());
        const std::string unnamed = "/proc/self/fd/" + std::to_string(m_unnamed);
        if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, pattern.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = Format(ToolText::kOutputUnwritable, {DisplayText(m_path), std::strerror(errno)});
            return false;
        }
        ::close(m_unnamed);
        m_unnamed = -1;
        m_tempPath = pattern;
        GuardTemporaryFile(m_tempPath);
    } else if (m_tempPath.empty()) {
        return true;
    } else {
        SyncFile(m_tempPath);
    }
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        error = Format(ToolText::kOutputUnwritable, {DisplayText(m_path), std::strerror(errno)});
        return false;
    }
    m_tempPath.clear();
    ReleaseTemporaryFile();
    return true;
}

int WriteBlobValue(CTavrinWriter1& writer, const char* column, ISequentialStream* stream,
                   uint64_t size, bool isNull, const char* valueType) {
    // An empty value is one empty piece (TavrinWriteBLOB with size 0); NULL
    // is a block without pieces.
    if (!isNull) return TavrinWriteBLOB(writer, column, valueType, stream, size);
    CColumnLine start{"BLOB", column};
    if (valueType) start.Add(valueType);
    return writer.WriteCSV(start.Get()) && writer.WriteCSV(CColumnLine{"/BLOB"}.Get()) ? 1 : 0;
}

namespace {

// The longest line a row may take in any record form, with room for the
// cipher forms' overhead.
constexpr size_t kRowLineBudget = 32000;

// The most bytes value takes on a line: quoted, its quotes doubled.
size_t LineCost(const CTavrinColumnData& value) {
    if (value.nullFlag || !value.data) return 6;
    size_t quotes = 0;
    for (uint32_t i = 0; i < value.length; ++i) quotes += value.data[i] == '"';
    return value.length + 2 + quotes;
}

}  // namespace

void FitRowLine(const CTavrinColumnList& row, std::vector<char>& inBlock) {
    const size_t count = static_cast<size_t>(row.GetSize());
    inBlock.resize(count, 0);
    // Most rows are far shorter than a line: their raw size tells at once.
    size_t raw = 0;
    for (size_t i = 0; i < count; ++i) raw += inBlock[i] ? 0 : row[static_cast<int>(i)].length;
    if (2 * raw + 8 * count <= kRowLineBudget) return;
    std::vector<size_t> costs(count, 0);
    size_t length = sizeof "ColumnDataBlock" + count;
    for (size_t i = 1; i < count; ++i) {
        costs[i] = inBlock[i] ? 2 : LineCost(row[static_cast<int>(i)]);
        length += costs[i];
    }
    while (length > kRowLineBudget) {
        size_t longest = 0;
        for (size_t i = 1; i < count; ++i) {
            if (inBlock[i] || row[static_cast<int>(i)].nullFlag) continue;
            if (longest == 0 || costs[i] > costs[longest]) longest = i;
        }
        if (longest == 0 || costs[longest] <= 2) return;  // the writer will say why
        inBlock[longest] = 1;
        length -= costs[longest] - 2;
    }
}
