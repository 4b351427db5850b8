// The compressed form through libzstd.
#include "Compression.h"

#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <tavrinscript/FileException.h>

#include "File.h"

namespace tavrin {

namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528u;           // a zstd frame's first four bytes
constexpr uint32_t kSeekTableMagic = 0x184D2A5Eu;       // the skippable frame of the table
constexpr uint32_t kSeekableMagic = 0x8F92EAB1u;        // the footer's last four bytes
constexpr size_t kFooterSize = 9;                       // frame count, descriptor, magic
constexpr size_t kEntrySize = 8;                        // compressed size, content size
constexpr size_t kSkippableHeaderSize = 8;              // magic, frame size

constexpr char kDamagedTable[] = "the compressed file is damaged: its seek table does not describe it";
constexpr char kDamagedFrame[] = "the compressed file is damaged: a frame does not uncompress";
constexpr char kNoTable[] =
    "the file is compressed without a seek table (cut short, or not written by this library): "
    "uncompress it with zstd -d first";

uint32_t Load32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Append32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Reads exactly size bytes at offset; false at the end of the file.
bool ReadExactly(IReadableFile& file, void* buffer, size_t size, uint64_t offset, const std::string& fileName) {
    char* out = static_cast<char*>(buffer);
    while (size > 0) {
        size_t count = 0;
        if (const int error = file.ReadAt(offset, out, size, count); error != 0) {
            throw tavrin::CFileException(fileName, error);
        }
        if (count == 0) return false;
        count = std::min(count, size);
        out += count;
        size -= count;
        offset += count;
    }
    return true;
}

}  // namespace

bool StartsLikeCompressedFile(const char* bytes, size_t length) {
    return length >= 4 && Load32(reinterpret_cast<const unsigned char*>(bytes)) == kFrameMagic;
}

// ------------------------------------------------------------ CFrameReader

struct CFrameReader::CContext {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~CContext() { ZSTD_freeDCtx(context); }
};

std::unique_ptr<CFrameReader> CFrameReader::Open(IReadableFile& file, uint64_t fileSize, const std::string& fileName) {
    unsigned char head[ZSTD_FRAMEHEADERSIZE_MAX];
    unsigned char footer[kFooterSize];
    const size_t headSize = static_cast<size_t>(std::min<uint64_t>(sizeof head, fileSize));
    if (headSize < 4 || !ReadExactly(file, head, headSize, 0, fileName) || Load32(head) != kFrameMagic) {
        return nullptr;
    }
    if (fileSize < kSkippableHeaderSize + kFooterSize + 4 ||
        !ReadExactly(file, footer, sizeof footer, fileSize - kFooterSize, fileName) ||
        Load32(footer + 5) != kSeekableMagic) {
        // A zstd frame with no table after it: compressed by other means or
        // cut short. A record of another form that happens to start with the
        // same four bytes is not followed by a valid frame header.
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, head, headSize) == 0 && header.frameType == ZSTD_frame) {
            throw tavrin::CFileException(fileName, kNoTable);
        }
        return nullptr;
    }
    // A file that starts and ends like the compressed form but whose table
    // does not describe it is damaged: other forms never look like this.
    const uint32_t count = Load32(footer);
    const bool checksums = (footer[4] & 0x80) != 0;
    const size_t entrySize = kEntrySize + (checksums ? 4 : 0);
    const uint64_t tableSize = kSkippableHeaderSize + uint64_t{count} * entrySize + kFooterSize;
    if ((footer[4] & 0x7F) != 0 || tableSize > fileSize) throw tavrin::CFileException(fileName, kDamagedTable);
    std::string table(static_cast<size_t>(tableSize), '\0');
    if (!ReadExactly(file, table.data(), table.size(), fileSize - tableSize, fileName)) {
        throw tavrin::CFileException(fileName, kDamagedTable);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
    if (Load32(bytes) != kSeekTableMagic || Load32(bytes + 4) != tableSize - kSkippableHeaderSize) {
        throw tavrin::CFileException(fileName, kDamagedTable);
    }
    std::vector<CFrame> frames;
    frames.reserve(count);
    uint64_t offset = 0;
    uint64_t content = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes + kSkippableHeaderSize + size_t{i} * entrySize;
        const CFrame frame{offset, Load32(entry), content, Load32(entry + 4)};
        if (frame.size == 0 || frame.contentSize > kFrameSize * 4) throw tavrin::CFileException(fileName, kDamagedTable);
        frames.push_back(frame);
        offset += frame.size;
        content += frame.contentSize;
    }
    if (offset + tableSize != fileSize) throw tavrin::CFileException(fileName, kDamagedTable);
    return std::unique_ptr<CFrameReader>(new CFrameReader(file, fileName, std::move(frames)));
}

CFrameReader::CFrameReader(IReadableFile& file, std::string fileName, std::vector<CFrame> frames)
    : m_file(file),
      m_fileName(std::move(fileName)),
      m_frames(std::move(frames)),
      m_context(std::make_unique<CContext>()) {
    if (!m_frames.empty()) m_contentSize = m_frames.back().contentStart + m_frames.back().contentSize;
    if (m_context->context == nullptr) throw tavrin::CFileException(m_fileName, ENOMEM);
}

CFrameReader::~CFrameReader() = default;

const CFrameReader::CCached& CFrameReader::Load(size_t frame) {
    for (int i = 0; i < 2; ++i) {
        const int slot = m_last ^ i;
        if (m_cache[slot].frame == frame) {
            m_last = slot;
            return m_cache[slot];
        }
    }
    // The slot used less recently gives way.
    const int slot = m_last ^ 1;
    CCached& cached = m_cache[slot];
    const CFrame& entry = m_frames[frame];
    cached.frame = SIZE_MAX;
    m_compressed.resize(entry.size);
    if (!ReadExactly(m_file, m_compressed.data(), entry.size, entry.offset, m_fileName)) {
        throw tavrin::CFileException(m_fileName, kDamagedTable);
    }
    cached.content.resize(entry.contentSize);
    const size_t made = ZSTD_decompressDCtx(m_context->context, cached.content.data(), cached.content.size(),
                                            m_compressed.data(), m_compressed.size());
    if (ZSTD_isError(made) || made != entry.contentSize) throw tavrin::CFileException(m_fileName, kDamagedFrame);
    cached.frame = frame;
    m_last = slot;
    return cached;
}

size_t CFrameReader::ReadAt(uint64_t position, char* out, size_t size) {
    size_t total = 0;
    while (total < size && position < m_contentSize) {
        // The frame that holds position: the last one starting at or before it.
        size_t low = 0;
        size_t high = m_frames.size();
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            if (m_frames[middle].contentStart <= position) low = middle;
            else high = middle;
        }
        const CCached& cached = Load(low);
        const size_t offset = static_cast<size_t>(position - m_frames[low].contentStart);
        const size_t count = std::min(cached.content.size() - offset, size - total);
        std::memcpy(out + total, cached.content.data() + offset, count);
        total += count;
        position += count;
    }
    return total;
}

// ------------------------------------------------------------ CFrameWriter

struct CFrameWriter::CContext {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ~CContext() { ZSTD_freeCCtx(context); }
};

CFrameWriter::CFrameWriter(int level) : m_level(level), m_context(std::make_unique<CContext>()) {
    if (m_context->context == nullptr) throw std::bad_alloc();
    m_pending.reserve(kFrameSize);
}

CFrameWriter::~CFrameWriter() = default;

void CFrameWriter::Add(const char* data, size_t size) {
    while (size > 0) {
        const size_t count = std::min(size, kFrameSize - m_pending.size());
        m_pending.append(data, count);
        data += count;
        size -= count;
        if (m_pending.size() == kFrameSize) EndFrame();
    }
}

void CFrameWriter::EndFrame() {
    const size_t bound = ZSTD_compressBound(m_pending.size());
    const size_t start = m_output.size();
    m_output.resize(start + bound);
    const size_t made = ZSTD_compressCCtx(m_context->context, m_output.data() + start, bound, m_pending.data(),
                                          m_pending.size(), m_level);
    if (ZSTD_isError(made)) throw std::bad_alloc();  // only memory can fail with a bound-sized output
    m_output.resize(start + made);
    m_sizes.push_back(static_cast<uint32_t>(made));
    m_sizes.push_back(static_cast<uint32_t>(m_pending.size()));
    m_pending.clear();
}

void CFrameWriter::Finish() {
    // Even empty content gets one frame, so that the file starts as a zstd
    // frame does and every reader knows it.
    if (!m_pending.empty() || m_sizes.empty()) EndFrame();
    const uint32_t count = static_cast<uint32_t>(m_sizes.size() / 2);
    Append32(m_output, kSeekTableMagic);
    Append32(m_output, static_cast<uint32_t>(count * kEntrySize + kFooterSize));
    for (const uint32_t size : m_sizes) Append32(m_output, size);
    Append32(m_output, count);
    m_output.push_back('\0');  // descriptor: no checksums
    Append32(m_output, kSeekableMagic);
    m_sizes.clear();
}

std::string CFrameWriter::Take() {
    std::string out;
    out.swap(m_output);
    return out;
}

}  // namespace tavrin
