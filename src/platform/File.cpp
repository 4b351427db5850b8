// POSIX implementation of the file layer.
#include "File.h"

#include "Compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

CFileException::CFileException(const std::string& fileName, int errorNumber)
    : m_text(fileName + ": " + std::generic_category().message(errorNumber)) {}

CFileException::CFileException(const std::string& fileName, const char* reason) : m_text(fileName + ": " + reason) {}

void CFileException::GetErrorText(char* buffer, size_t size) const {
    const size_t length = std::min(m_text.size(), size - 1);
    std::memcpy(buffer, m_text.data(), length);
    buffer[length] = '\0';
}

// ---------------------------------------------------------------- CReadFile

namespace {
constexpr uint64_t kSkipLimit = 0xFFFFFFFFu;
}  // namespace

CReadFile::CReadFile() = default;

CReadFile::~CReadFile() { Abandon(); }

bool CReadFile::Open(const std::string& fileName) {
    Abandon();
    m_fileName = fileName;
    const int descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status;
    const int error = ::fstat(descriptor, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
    if (error != 0) {
        ::close(descriptor);
        throw CFileException(fileName, error);
    }
    if (S_ISREG(status.st_mode)) {
        try {
            m_frames = tavrin::CFrameReader::Open(descriptor, static_cast<uint64_t>(status.st_size), fileName);
        } catch (...) {
            ::close(descriptor);
            throw;
        }
    }
    m_descriptor = descriptor;
    m_size = m_frames ? m_frames->GetContentSize() : static_cast<uint64_t>(status.st_size);
    m_position = 0;
    Forget();
    return true;
}

void CReadFile::Close() {
    if (m_descriptor < 0) return;
    m_frames.reset();
    const int result = ::close(m_descriptor);
    m_descriptor = -1;
    Forget();
    if (result != 0) throw CFileException(m_fileName, errno);
}

void CReadFile::Abandon() noexcept {
    m_frames.reset();
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = -1;
    Forget();
}

void CReadFile::Forget() {
    ++m_blockLoads;
    for (CBlock& block : m_block) {
        block.start = 0;
        block.fill = 0;
    }
}

void CReadFile::RequireOpen() const {
    if (m_descriptor < 0) throw CFileException(m_fileName, EBADF);
}

const CReadFile::CBlock* CReadFile::FindBlock() {
    for (int i = 0; i < 2; ++i) {
        const int slot = m_current ^ i;
        const CBlock& block = m_block[slot];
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
    ssize_t count;
    if (m_frames) {
        count = static_cast<ssize_t>(m_frames->ReadAt(m_position, block.bytes.get(), kBlockSize));
    } else {
        do {
            count = ::pread(m_descriptor, block.bytes.get(), kBlockSize, static_cast<off_t>(m_position));
        } while (count < 0 && errno == EINTR);
    }
    if (count < 0) {
        const int error = errno;
        block.fill = 0;
        throw CFileException(m_fileName, error);
    }
    if (count == 0) return nullptr;  // end of the file; both blocks stay
    block.start = m_position;
    block.fill = static_cast<size_t>(count);
    m_current = slot;
    return &block;
}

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

std::string_view CReadFile::PeekElsewhere() {
    const CBlock* block = FindBlock();
    if (block == nullptr) return std::string_view();
    const size_t offset = static_cast<size_t>(m_position - block->start);
    return std::string_view(block->bytes.get() + offset, block->fill - offset);
}

CReadFile::ELine CReadFile::ReadLine(std::string_view& line, std::string& spill, size_t maxLength) {
    line = std::string_view();
    spill.clear();
    const CBlock* block = FindBlock();
    if (block == nullptr) return ELine::kEnd;
    bool tooLong = false;
    for (bool first = true;; first = false) {
        const size_t offset = static_cast<size_t>(m_position - block->start);
        const char* begin = block->bytes.get() + offset;
        const size_t available = block->fill - offset;
        const char* end = static_cast<const char*>(std::memchr(begin, '\n', available));
        const size_t count = end ? static_cast<size_t>(end - begin) : available;
        m_position += end ? count + 1 : count;  // the LF is read too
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
    m_descriptor = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_descriptor >= 0 && m_compressionLevel != 0) {
        m_compressor = std::make_unique<tavrin::CFrameWriter>(m_compressionLevel);
    }
    return m_descriptor >= 0;
}

void CWriteFile::Write(const void* data, size_t size) {
    if (m_descriptor < 0) throw CFileException(m_fileName, EBADF);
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
    m_buffer.reserve(m_bufferSize);
    WriteAll(waiting.data(), waiting.size());
}

void CWriteFile::WriteAll(const char* bytes, size_t size) {
    if (m_descriptor < 0) throw CFileException(m_fileName, EBADF);
    while (size > 0) {
        const ssize_t count = ::write(m_descriptor, bytes, size);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw CFileException(m_fileName, errno);
        }
        if (count == 0) throw CFileException(m_fileName, EIO);  // would never finish
        bytes += count;
        size -= static_cast<size_t>(count);
    }
}

void CWriteFile::Close() {
    if (m_descriptor < 0) return;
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
    const int result = ::close(m_descriptor);
    m_descriptor = -1;
    if (result != 0) throw CFileException(m_fileName, errno);
}

void CWriteFile::Abandon() noexcept {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = -1;
    m_buffer.clear();
    m_compressor.reset();
}
