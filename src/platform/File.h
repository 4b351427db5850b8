// The file layer of the script files: a buffered read file and a write file
// over a file system. Every failure on an open file throws a CFileException
// that carries the OS's error text and the file name.
//
// All access to the operating system's files goes through CFileSystem: the
// POSIX one by default, and in tests a double that refuses, fails or cuts
// short what a test asks it to (tests/platform/FaultFileSystem.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tavrinscript/FileException.h>

namespace tavrin {

// An open file read by offset. Destroying it closes it, ignoring errors.
class IReadableFile {
public:
    virtual ~IReadableFile() = default;
    // Reads up to size bytes at offset into buffer: count := the bytes read
    // (0 at or past the end, fewer only at the end). Returns 0, or the OS's
    // error number (count is then 0).
    virtual int ReadAt(uint64_t offset, void* buffer, size_t size, size_t& count) = 0;
    // Closes the file: 0, or the error number of a failed close (the file is
    // closed all the same). Called at most once.
    virtual int Close() = 0;
    // Whether it is a regular file (not a device, pipe or the like), and its
    // size in bytes when it was opened (0 for what is not a regular file).
    virtual bool IsRegular() const = 0;
    virtual uint64_t GetSize() const = 0;
    // Whether ReadAt leaves the file's position alone and may run beside
    // other reads; false unless the file says so.
    virtual bool ReadsConcurrently() const { return false; }
};

// An open file written from its start on. Destroying it closes it, ignoring
// errors.
class IWritableFile {
public:
    virtual ~IWritableFile() = default;
    // Writes up to size bytes (size > 0) after those written before:
    // written := how many went out, which may be fewer than size, even 0.
    // Returns 0, or the OS's error number (written is then 0).
    virtual int Write(const void* bytes, size_t size, size_t& written) = 0;
    // As IReadableFile::Close.
    virtual int Close() = 0;
};

class CFileSystem {
public:
    enum class EOpen {
        kOpened,      // file is set
        kRefused,     // the OS would not open it (no such file, no right)
        kUnreadable,  // it opened but cannot be read as a file (a directory)
    };

    virtual ~CFileSystem() = default;
    // Opens an existing file for reading, bytes unchanged. error := the OS's
    // error number unless kOpened.
    virtual EOpen OpenForReading(const std::string& name, std::unique_ptr<IReadableFile>& file,
                                 int& error) = 0;
    // Creates the file, or truncates an existing one, for writing only.
    // Returns 0 with file set, or the OS's error number.
    virtual int OpenForWriting(const std::string& name, std::unique_ptr<IWritableFile>& file) = 0;

    // The file system every file of the library uses: the POSIX one unless a
    // test installed another (CFileSystemOverride).
    static CFileSystem& Current();
    // The POSIX file system; lives as long as the process.
    static CFileSystem& Posix();

private:
    friend class CFileSystemOverride;
    static CFileSystem* Exchange(CFileSystem* fileSystem);
};

// Makes fileSystem current for its own lifetime, then restores the one
// before. For tests: files opened while it lives keep using fileSystem, so
// it must outlive them; set it up while no other thread opens files.
class CFileSystemOverride {
public:
    explicit CFileSystemOverride(CFileSystem& fileSystem) : m_previous(CFileSystem::Exchange(&fileSystem)) {}
    ~CFileSystemOverride() { CFileSystem::Exchange(m_previous); }
    CFileSystemOverride(const CFileSystemOverride&) = delete;
    CFileSystemOverride& operator=(const CFileSystemOverride&) = delete;

private:
    CFileSystem* m_previous;
};

// The OS's text for an error number, as a CFileException carries it.
std::string FileErrorText(int errorNumber);

class CFrameReader;
class CFrameWriter;

// A read-only file read in large blocks. It keeps two blocks, so that a seek
// to a far position and back (a re-read at a remembered record position
// between sequential reads) finds the sequential block intact. A file in the
// compressed form (Compression.h) reads as its content: positions, sizes
// and bytes are the content's.
class CReadFile {
public:
    // Bytes per block read. Both blocks stay in the second-level cache; with
    // larger blocks the kernel's copy into them costs two to three times more.
    static constexpr size_t kBlockSize = 64 * 1024;

    // Readable bytes after the end of what Peek returns (zero past the
    // file's end), so that a scan may load whole 64-byte chunks.
    static constexpr size_t kPadding = 64;

    // Outcome of ReadLine.
    enum class ELine { kEnd, kLine, kTooLong };

    CReadFile();
    ~CReadFile();  // abandons an open file
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;

    // Opens an existing file of the current file system for reading, bytes
    // unchanged (a compressed file: its content). false when the OS refuses
    // to open it; throws when the opened file cannot be read as a file (a
    // directory, for one) or is a damaged compressed file. A file already
    // open is abandoned first.
    bool Open(const std::string& fileName);
    bool IsOpen() const { return m_file != nullptr; }
    // Whether the open file is in the compressed form.
    bool IsCompressed() const { return m_frames != nullptr; }
    // Bytes in the file as Open found it (a compressed file: its content's).
    uint64_t GetSize() const { return m_size; }
    // Closes the file; throws when the OS reports an error (the file counts
    // as closed all the same).
    void Close();
    // Closes the file ignoring every error; never fails.
    void Abandon() noexcept;

    // Byte offset of the next byte to be read.
    uint64_t GetPosition() const { return m_position; }
    // Moves to an absolute byte offset. No I/O happens here; a read inside
    // a kept block reads nothing from the OS.
    void Seek(uint64_t position) { m_position = position; }
    // Reads up to size bytes; returns how many were read (fewer only at the
    // end of the file, 0 when size is 0).
    size_t Read(void* buffer, size_t size);
    // The bytes from the position to the end of the block that holds it
    // (read first if need be), without moving; empty at the end of the file.
    // kPadding readable bytes follow them. Valid until the next call on this
    // file.
    std::string_view Peek() {
        // Most calls find the position in the block used last.
        const CBlock& block = m_block[m_current];
        if (m_position - block.start < block.fill && m_position >= block.start) {
            return std::string_view(block.bytes.get() + (m_position - block.start), block.fill - (m_position - block.start));
        }
        return PeekElsewhere();
    }
    // Changes whenever bytes that Peek returned may have changed (a block
    // read, the blocks dropped): bytes seen under an unchanged count are
    // still there.
    uint64_t GetBlockLoads() const { return m_blockLoads; }
    // Moves the position on by count bytes.
    void Skip(size_t count) { m_position += count; }
    // Whether ReadAhead may be called: an open file not in the compressed
    // form whose reads at an offset leave its position alone.
    bool ReadsAhead() const { return m_file && !m_frames && m_file->ReadsConcurrently(); }
    // Reads up to size bytes at offset into buffer, past the blocks and
    // leaving the position alone; count := the bytes read (fewer only at the
    // end). 0, or the OS's error number. Only where ReadsAhead says so.
    int ReadAhead(uint64_t offset, void* buffer, size_t size, size_t& count) const {
        return m_file->ReadAt(offset, buffer, size, count);
    }
    // Reads the bytes up to and including the next LF and sets line to them
    // without the LF (a CR before it stays). line points into the file's
    // block, or into spill for a line that runs on into the next block; it
    // stays valid until the next call on this file. kEnd when not a byte
    // could be read. A line of more than maxLength bytes is not kept: it is
    // skipped up to and including its LF, line is left empty and kTooLong is
    // returned. spill never holds more than maxLength bytes. Skipping stops
    // once the position passes 4 GiB, so an endless device cannot hold the
    // call forever.
    ELine ReadLine(std::string_view& line, std::string& spill, size_t maxLength);

private:
    struct CBlock {
        std::unique_ptr<char[]> bytes;  // kBlockSize bytes and kPadding, made on first use
        uint64_t start = 0;             // file offset of bytes[0]
        size_t fill = 0;                // valid bytes
    };

    std::string_view PeekElsewhere();  // Peek beyond the block used last
    // The kept block holding m_position, made current; else LoadBlock().
    const CBlock* FindBlock();
    // Reads the block at m_position into the slot used less recently and
    // makes it current; null at the end of the file.
    const CBlock* LoadBlock();
    void Forget();  // drops both blocks
    void RequireOpen() const;

    std::string m_fileName;
    std::unique_ptr<IReadableFile> m_file;
    std::unique_ptr<CFrameReader> m_frames;  // a compressed file's content
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    CBlock m_block[2];
    int m_current = 0;  // the slot used last
    uint64_t m_blockLoads = 0;
};

// A write-only file without buffering: each Write goes to the OS at once
// (unless a buffer or compression is set).
class CWriteFile {
public:
    CWriteFile();
    ~CWriteFile();  // abandons an open file
    CWriteFile(const CWriteFile&) = delete;
    CWriteFile& operator=(const CWriteFile&) = delete;

    // Creates the file of the current file system or truncates an existing
    // one, for writing only, bytes unchanged. false when the OS refuses;
    // never throws. A file already open is abandoned first.
    bool Open(const std::string& fileName);
    bool IsOpen() const { return m_file != nullptr; }
    // Writes all size bytes or throws. With a buffer, bytes may wait in it
    // until it is full, Flush or Close; a write error then throws from the
    // call that writes them, and the bytes waiting are dropped.
    void Write(const void* data, size_t size);
    // How many bytes may wait in memory; 0, the default, writes at once.
    void SetBufferSize(size_t bytes);
    // Writes the file in the compressed form (Compression.h) at zstd's
    // level (1 to 19), or as the bytes are when level is 0, the default. Set
    // before Open; it holds for the files opened after it. Compressed bytes
    // reach the OS a frame at a time, and the last ones at Close.
    void SetCompression(int level) { m_compressionLevel = level; }
    // Writes what waits in the buffer, or throws.
    void Flush();
    // Writes what waits, then closes the file; throws when the OS reports an
    // error (the file counts as closed all the same).
    void Close();
    // Closes the file ignoring every error, dropping what waits; never fails.
    void Abandon() noexcept;

private:
    void WriteAll(const char* bytes, size_t size);

    std::string m_fileName;
    std::unique_ptr<IWritableFile> m_file;
    size_t m_bufferSize = 0;
    std::string m_buffer;
    int m_compressionLevel = 0;
    std::unique_ptr<CFrameWriter> m_compressor;  // while a compressed file is open
};

}  // namespace tavrin
