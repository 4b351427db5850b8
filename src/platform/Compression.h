// The compressed form of a file: zstd's seekable format. The content is cut
// into frames of kFrameSize bytes (the last may be shorter), each compressed
// by itself, followed by a seek table that gives every frame's compressed and
// content size:
//
//   frame 1 | frame 2 | ... | skippable frame: magic 0x184D2A5E, size,
//                             {compressed size, content size} per frame,
//                             footer: frame count, descriptor 0, magic 0x8F92EAB1
//
// (every number a 32-bit little-endian integer, the descriptor one byte).
// The usual tool reads it as any compressed file (`zstd -d` skips the table),
// and a reader can start at any content offset by decompressing the one frame
// that holds it, so bytes read again later (a BLOB value's pieces) cost one
// frame's decompression, not the whole file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class IReadableFile;

// Content bytes per frame.
inline constexpr size_t kFrameSize = 1024 * 1024;

// Whether the length bytes open as a compressed file does: with a zstd
// frame's magic, which makes a reader take the file for compressed.
bool StartsLikeCompressedFile(const char* bytes, size_t length);

// Reads the content of a compressed file at any offset. Keeps two frames
// decompressed, so that sequential reading and a re-read elsewhere between
// its steps each find their frame.
class CFrameReader {
public:
    // The reader of the compressed file open as file, fileSize bytes long,
    // or null when its bytes are not of the compressed form (then nothing
    // was changed). Throws CFileException when the file cannot be read or
    // its seek table does not describe it. The file stays the caller's and
    // must stay open while the reader is used.
    static std::unique_ptr<CFrameReader> Open(IReadableFile& file, uint64_t fileSize, const std::string& fileName);
    ~CFrameReader();
    CFrameReader(const CFrameReader&) = delete;
    CFrameReader& operator=(const CFrameReader&) = delete;

    // Content bytes in all.
    uint64_t GetContentSize() const { return m_contentSize; }
    // Copies up to size content bytes from position into out; returns how
    // many (fewer only at the end, 0 past it). Throws CFileException when a
    // frame cannot be read or does not decompress to its size.
    size_t ReadAt(uint64_t position, char* out, size_t size);

private:
    struct CFrame {
        uint64_t offset;         // of its compressed bytes in the file
        uint32_t size;           // compressed bytes
        uint64_t contentStart;   // content offset of its first byte
        uint32_t contentSize;
    };
    struct CCached {
        size_t frame = SIZE_MAX;
        std::string content;
    };

    CFrameReader(IReadableFile& file, std::string fileName, std::vector<CFrame> frames);
    const CCached& Load(size_t frame);

    IReadableFile& m_file;
    std::string m_fileName;
    std::vector<CFrame> m_frames;
    uint64_t m_contentSize = 0;
    CCached m_cache[2];
    int m_last = 0;  // the cache slot used last
    std::string m_compressed;
    struct CContext;
    std::unique_ptr<CContext> m_context;
};

// Compresses content given in pieces into the compressed form. The bytes to
// write come out through Take, in order; Finish ends the last frame and adds
// the seek table.
class CFrameWriter {
public:
    // level: zstd's compression level (1 to 19; 3 is zstd's default).
    explicit CFrameWriter(int level);
    ~CFrameWriter();
    CFrameWriter(const CFrameWriter&) = delete;
    CFrameWriter& operator=(const CFrameWriter&) = delete;

    // Takes size content bytes. Compressed frames collect in the output.
    void Add(const char* data, size_t size);
    // Ends the last frame (if it holds bytes) and appends the seek table.
    void Finish();
    // The compressed bytes made since the last call, moved out.
    std::string Take();

private:
    void EndFrame();

    int m_level;
    std::string m_pending;  // content of the frame being filled
    std::string m_output;
    std::vector<uint32_t> m_sizes;  // compressed size, content size, per frame
    struct CContext;
    std::unique_ptr<CContext> m_context;
};

}  // namespace tavrin
