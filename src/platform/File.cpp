// The file layer over the file system interface, and the POSIX file system.
#include "File.h"

#include "Compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tavrin {

std::string FileErrorText(int errorNumber) { return std::generic_category().message(errorNumber); }

namespace {

// Closes the descriptor, retrying nothing: after EINTR the descriptor is
// gone on Linux all the same.
int CloseDescriptor(int& descriptor) {
    if (descriptor < 0) return 0;
    const int result = ::close(descriptor);
    descriptor = -1;
    return result == 0 ? 0 : errno;
}

class CPosixReadableFile final : public IReadableFile {
public:
    CPosixReadableFile(int descriptor, bool regular, uint64_t size)
        : m_descriptor(descriptor), m_regular(regular), m_size(size) {}
    ~CPosixReadableFile() override { CloseDescriptor(m_descriptor); }

    int ReadAt(uint64_t offset, void* buffer, size_t size, size_t& count) override {
        count = 0;
        ssize_t result;
        do {
            result = ::pread(m_descriptor, buffer, size, static_cast<off_t>(offset));
        } while (result < 0 && errno == EINTR);
        if (result < 0) return errno;
        count = static_cast<size_t>(result);
        return 0;
    }
    int Close() override { return CloseDescriptor(m_descriptor); }
    bool IsRegular() const override { return m_regular; }
    uint64_t GetSize() const override { return m_size; }
    // pread keeps no position; a regular file reads the same bytes twice.
    bool ReadsConcurrently() const override { return m_regular; }

private:
    int m_descriptor;
    bool m_regular;
    uint64_t m_size;
};

class CPosixWritableFile final : public IWritableFile {
public:
    explicit CPosixWritableFile(int descriptor) : m_descriptor(descriptor) {}
    ~CPosixWritableFile() override { CloseDescriptor(m_descriptor); }

    int Write(const void* bytes, size_t size, size_t& written) override {
        written = 0;
        ssize_t result;
        do {
            result = ::write(m_descriptor, bytes, size);
        } while (result < 0 && errno == EINTR);
        if (result < 0) return errno;
        written = static_cast<size_t>(result);
        return 0;
    }
    int Close() override { return CloseDescriptor(m_descriptor); }

private:
    int m_descriptor;
};

class CPosixFileSystem final : public CFileSystem {
public:
    EOpen OpenForReading(const std::string& name, std::unique_ptr<IReadableFile>& file, int& error) override {
        const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            error = errno;
            return EOpen::kRefused;
        }
        struct stat status;
        error = ::fstat(descriptor, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
        if (error != 0) {
            ::close(descriptor);
            return EOpen::kUnreadable;
        }
        const bool regular = S_ISREG(status.st_mode);
        file = std::make_unique<CPosixReadableFile>(descriptor, regular,
                                                    regular ? static_cast<uint64_t>(status.st_size) : 0);
        return EOpen::kOpened;
    }
    int OpenForWriting(const std::string& name, std::unique_ptr<IWritableFile>& file) override {
        const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor < 0) return errno;
        file = std::make_unique<CPosixWritableFile>(descriptor);
        return 0;
    }
};

std::atomic<CFileSystem*> g_current{nullptr};  // null: the POSIX one

}  // namespace

CFileSystem& CFileSystem::Posix() {
    static CPosixFileSystem posix;
    return posix;
}

CFileSystem& CFileSystem::Current() {
    CFileSystem* current = g_current.load(std::memory_order_acquire);
    return current ? *current : Posix();
}

CFileSystem* CFileSystem::Exchange(CFileSystem* fileSystem) {
    return g_current.exchange(fileSystem, std::memory_order_acq_rel);
}

CFileException::CFileException(const std::string& fileName, int errorNumber)
    : m_text(fileName + ": " + FileErrorText(errorNumber)) {}

CFileException::CFileException(const std::string& fileName, const char* reason) : m_text(fileName + ": " + reason) {}

// size counts the terminator and must be at least 1: with size 5, at most 4 bytes of text are
// copied and the rest is cut off.
void CFileException::GetErrorText(char* buffer, size_t size) const {
    const size_t length = std::min(m_text.size(), size - 1);
    std::memcpy(buffer, m_text.data(), length);
    buffer[length] = '\0';
}

// ---------------------------------------------------------------- CReadFile

namespace {
// File position from which ReadLine gives up looking for the end of a line that is already too
// long.
constexpr uint64_t kSkipLimit = 0xFFFFFFFFu;
}  // namespace

CReadFile::CReadFile() = default;

CReadFile::~CReadFile() { Abandon(); }

bool CReadFile::Open(const std::string& fileName) {
    Abandon();
    m_fileName = fileName;
    int error = 0;
    switch (CFileSystem::Current().OpenForReading(fileName, m_file, error)) {
        case CFileSystem::EOpen::kOpened: break;
        case CFileSystem::EOpen::kRefused: return false;
        case CFileSystem::EOpen::kUnreadable: throw CFileException(fileName, error);
    }
    if (m_file->IsRegular()) {
        try {
            m_frames = CFrameReader::Open(*m_file, m_file->GetSize(), fileName);
        } catch (...) {
            m_file.reset();
            throw;
        }
    }
    m_size = m_frames ? m_frames->GetContentSize() : m_file->GetSize();
    m_position = 0;
    Forget();
    return true;
}

void CReadFile::Close() {
    if (!m_file) return;
    m_frames.reset();
    const int error = m_file->Close();
    m_file.reset();
    Forget();
    if (error != 0) throw CFileException(m_fileName, error);
}

void CReadFile::Abandon() noexcept {
    m_frames.reset();
    m_file.reset();
    Forget();
}

// A fill of 0 makes FindBlock miss both blocks, so no bytes of an earlier file are served. The
// buffers stay allocated for the next load.
void CReadFile::Forget() {
    ++m_blockLoads;
    for (CBlock& block : m_block) {
        block.start = 0;
        block.fill = 0;
    }
}

void CReadFile::RequireOpen() const {
    if (!m_file) throw CFileException(m_fileName, EBADF);
}

// Returns the block holding the byte at m_position, loading it if needed, or null at the end of
// the file. A returned block therefore has at least one byte left to read.
const CReadFile::CBlock* CReadFile::FindBlock() {
    for (int i = 0; i < 2; ++i) {
        // Tries the current block first, then the other one.
        const int slot = m_current ^ i;
        const CBlock& block = m_block[slot];
        // The first test keeps the unsigned subtraction from wrapping. With start 100 and fill 50,
        // positions 100 to 149 hit.
        if (m_position >= block.start && m_position - block.start < block.fill) {
            m_current = slot;
            return &block;
        }
    }
    return LoadBlock();
}

const CReadFile::CBlock* CReadFile::LoadBlock() {
    RequireOpen();
    // The block used less recently gives way; the other one (in sequential
    // reading the block just finished, in a re-read the sequential block)
    // stays.
    const int slot = m_current ^ 1;
    CBlock& block = m_block[slot];
    ++m_blockLoads;
    // Zeroed once, so that the padding and a short last block's tail hold
    // defined bytes.
    if (!block.bytes) block.bytes = std::make_unique<char[]>(kBlockSize + kPadding);
    size_t count = 0;
    const int error =
        m_frames ? (count = m_frames->ReadAt(m_position, block.bytes.get(), kBlockSize), 0)
                 : m_file->ReadAt(m_position, block.bytes.get(), kBlockSize, count);
    if (error != 0) {
        block.fill = 0;
        throw CFileException(m_fileName, error);
    }
    if (count == 0) return nullptr;  // end of the file; both blocks stay
    block.start = m_position;
    block.fill = std::min(count, kBlockSize);
    m_current = slot;
    return &block;
}

// Returns fewer than size bytes only at the end of the file. m_position moves with each piece
// copied, so after an exception it stands behind the bytes already delivered.
size_t CReadFile::Read(void* buffer, size_t size) {
    char* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < size) {
        const CBlock* block = FindBlock();
        if (block == nullptr) break;
        const size_t offset = static_cast<size_t>(m_position - block->start);
        const size_t count = std::min(block->fill - offset, size - total);
        std::memcpy(out + total, block->bytes.get() + offset, count);
        total += count;
        m_position += count;
    }
    return total;
}

// Leaves m_position alone. The view runs to the end of the loaded block, not of the file, and
// holds until that block is loaded again; it is empty at the end of the file.
std::string_view CReadFile::PeekElsewhere() {
    const CBlock* block = FindBlock();
    if (block == nullptr) return std::string_view();
    const size_t offset = static_cast<size_t>(m_position - block->start);
    return std::string_view(block->bytes.get() + offset, block->fill - offset);
}

// Returns the next line without its LF. line points into a block when the line lies wholly in it,
// otherwise into spill, so it is valid only until that block is reloaded or spill changes.
CReadFile::ELine CReadFile::ReadLine(std::string_view& line, std::string& spill, size_t maxLength) {
    line = std::string_view();
    spill.clear();
    const CBlock* block = FindBlock();
    // Only reached with no byte left: a last line without LF is still returned as a line, and a
    // final LF adds no empty line after it.
    if (block == nullptr) return ELine::kEnd;
    bool tooLong = false;
    for (bool first = true;; first = false) {
        const size_t offset = static_cast<size_t>(m_position - block->start);
        const char* begin = block->bytes.get() + offset;
        const size_t available = block->fill - offset;
        const char* end = static_cast<const char*>(std::memchr(begin, '\n', available));
        const size_t count = end ? static_cast<size_t>(end - begin) : available;
        m_position += end ? count + 1 : count;  // the LF is read too
        // The LF does not count towards maxLength. With maxLength 10, 6 bytes from one block and 5
        // from the next make 11, so the line is too long; its remaining bytes are skipped so that
        // the next call starts at the following line.
        if (tooLong || spill.size() + count > maxLength) {
            tooLong = true;
            spill.clear();
        } else if (first && end) {
            line = std::string_view(begin, count);  // the whole line lies in the block
            return ELine::kLine;
        } else {
            spill.append(begin, count);
        }
        if (end) break;
        // No script file reaches past 4 GiB; an endless device (a line that
        // never ends) must not hold the call forever.
        if (tooLong && m_position >= kSkipLimit) break;
        block = FindBlock();
        if (block == nullptr) break;
    }
    if (tooLong) return ELine::kTooLong;
    line = spill;
    return ELine::kLine;
}

// --------------------------------------------------------------- CWriteFile

CWriteFile::CWriteFile() = default;

CWriteFile::~CWriteFile() { Abandon(); }

bool CWriteFile::Open(const std::string& fileName) {
    Abandon();
    m_fileName = fileName;
    if (CFileSystem::Current().OpenForWriting(fileName, m_file) != 0) return false;
    if (m_compressionLevel != 0) m_compressor = std::make_unique<CFrameWriter>(m_compressionLevel);
    return true;
}

void CWriteFile::Write(const void* data, size_t size) {
    if (!m_file) throw CFileException(m_fileName, EBADF);
    const char* bytes = static_cast<const char*>(data);
    if (m_compressor) {
        m_compressor->Add(bytes, size);
        const std::string frames = m_compressor->Take();
        WriteAll(frames.data(), frames.size());
        return;
    }
    if (m_buffer.size() + size <= m_bufferSize) {
        m_buffer.append(bytes, size);
        return;
    }
    Flush();
    if (size < m_bufferSize) {
        m_buffer.append(bytes, size);
    } else {
        WriteAll(bytes, size);
    }
}

void CWriteFile::SetBufferSize(size_t bytes) {
    m_bufferSize = bytes;
    m_buffer.reserve(bytes);
}

void CWriteFile::Flush() {
    if (m_buffer.empty()) return;
    // What waited is gone whether the write works or not: a failed write
    // leaves no telling how much of it reached the file.
    std::string waiting;
    waiting.swap(m_buffer);
    // The swap left m_buffer without its reserved memory.
    m_buffer.reserve(m_bufferSize);
    WriteAll(waiting.data(), waiting.size());
}

void CWriteFile::WriteAll(const char* bytes, size_t size) {
    if (!m_file) throw CFileException(m_fileName, EBADF);
    while (size > 0) {
        size_t count = 0;
        const int error = m_file->Write(bytes, size, count);
        if (error != 0) throw CFileException(m_fileName, error);
        if (count == 0) throw CFileException(m_fileName, EIO);  // would never finish
        count = std::min(count, size);
        bytes += count;
        size -= count;
    }
}

void CWriteFile::Close() {
    if (!m_file) return;
    try {
        Flush();
        if (m_compressor) {
            m_compressor->Finish();
            const std::string rest = m_compressor->Take();
            WriteAll(rest.data(), rest.size());
        }
    } catch (const CFileException&) {
        Abandon();
        throw;
    }
    m_compressor.reset();
    const int error = m_file->Close();
    m_file.reset();
    if (error != 0) throw CFileException(m_fileName, error);
}

void CWriteFile::Abandon() noexcept {
    m_file.reset();
    m_buffer.clear();
    m_compressor.reset();
}

}  // namespace tavrin
