// Pieces are measured in windows that double from 1 MiB up to 64 MiB, so a
// short block costs no read of its own (its lines are measured in the
// file's block) and a long one is measured a few large reads at a time.
// The reads are the file's reads at an offset, which leave the sequential
// reading's position and blocks alone.
#include "PieceMeasure.h"

#include <algorithm>
#include <cstring>

#include "Base64Blocks.h"
#include "File.h"
#include "ScriptFormat.h"

namespace TavrinFormat {

namespace {

constexpr uint64_t kFirstWindow = 1 << 20;
constexpr uint64_t kLastWindow = 64 << 20;
// A window's reads: a chunk, and room for the longest line after it.
constexpr size_t kChunk = 1 << 20;
constexpr size_t kLineRoom = kMaxTextLineLength + 2;  // the line limit, CR and LF
// Pieces measured at most in a window, however short their lines.
constexpr size_t kPiecesAtMost = 1 << 18;
// What a measured piece's line starts with.
constexpr char kPrefix[] = "BLOBData,";
static_assert(sizeof kPrefix - 1 == kBlobDataPrefixLength);
// Start positions end below this (the reader's limit for them).
constexpr uint64_t kPositionLimit = 0xFFFFFFFF;

// What a window's measuring found.
struct CWindow {
    uint64_t begin = 0, end = 0;  // the lines that start in [begin, end), begin a line's start
    std::vector<CMeasuredPiece> pieces;
    uint64_t stop = 0;   // where the run stopped: at a line that is no piece, after kPiecesAtMost, or after end
    bool ended = false;  // stopped at a line that is no piece (or a read that failed)
};

void MeasureWindowLines(const tavrin::CReadFile& file, std::vector<char>& buffer, CWindow& window) {
    buffer.resize(kChunk + kLineRoom);
    // bytes [at, at + fill) of the file are in the buffer
    uint64_t at = window.begin;
    size_t fill = 0;
    bool atEnd = false;
    // Keeps the bytes from position on and reads after them; false on a
    // failed read.
    const auto refill = [&](uint64_t position) {
        const size_t keep = static_cast<size_t>(at + fill - position);
        std::memmove(buffer.data(), buffer.data() + (position - at), keep);
        at = position;
        fill = keep;
        size_t count = 0;
        if (file.ReadAhead(at + fill, buffer.data() + fill, buffer.size() - fill, count) != 0) return false;
        if (count == 0) atEnd = true;
        fill += count;
        return true;
    };

    uint64_t position = window.begin;
    while (position < window.end) {
        size_t length = 0;
        uint32_t size = 0;
        const size_t offset = static_cast<size_t>(position - at);
        const EPieceLine line = ScanPieceLine(buffer.data() + offset, fill - offset, length, size);
        if (line == EPieceLine::kPiece) {
            position += length;
            window.pieces.push_back({static_cast<uint32_t>(length), size});
            if (window.pieces.size() == kPiecesAtMost) break;
            continue;
        }
        if (line == EPieceLine::kCut && !atEnd && refill(position)) continue;
        window.ended = true;
        break;
    }
    window.stop = position;
}

}  // namespace

EPieceLine ScanPieceLine(const char* bytes, size_t available, size_t& length, uint32_t& size) {
    if (available < kBlobDataPrefixLength) {
        // (No bytes at all may come without an address.)
        return available == 0 || std::memcmp(bytes, kPrefix, available) == 0 ? EPieceLine::kCut
                                                                            : EPieceLine::kOther;
    }
    if (std::memcmp(bytes, kPrefix, kBlobDataPrefixLength) != 0) return EPieceLine::kOther;
    const auto* text = reinterpret_cast<const unsigned char*>(bytes + kBlobDataPrefixLength);
    const size_t have = available - kBlobDataPrefixLength;
    // The text, CR and LF of the longest line the reading takes.
    const size_t room = kMaxTextLineLength - kBlobDataPrefixLength + 2;
    const size_t limit = std::min(have, room);
    size_t n = tavrin::Base64FastestBlocks().clean(text, limit);
    while (n < limit && tavrin::kBase64Sextets[text[n]] != tavrin::kNotBase64) ++n;
    const size_t sextets = n;
    while (n < limit && text[n] == '=' && n - sextets < 2) ++n;
    // The line end: LF, or CR and LF.
    const size_t endLength = n < limit && text[n] == '\r' ? 2 : 1;
    if (n + endLength > limit) return limit == have ? EPieceLine::kCut : EPieceLine::kOther;
    if (text[n + endLength - 1] != '\n') return EPieceLine::kOther;
    const size_t textLength = n;
    if (kBlobDataPrefixLength + textLength > kMaxTextLineLength) return EPieceLine::kOther;
    // Well-formed Base64, as a piece must be: no lone sextet at the end, and
    // padding only up to a whole group.
    if (sextets % 4 == 1 || (textLength != sextets && textLength % 4 != 0)) return EPieceLine::kOther;
    length = kBlobDataPrefixLength + textLength + endLength;
    const size_t rest = sextets % 4;
    size = static_cast<uint32_t>(sextets / 4 * 3 + (rest == 0 ? 0 : rest - 1));
    return EPieceLine::kPiece;
}

CPieceRun::CPieceRun() = default;

CPieceRun::~CPieceRun() = default;

void CPieceRun::Forget() {
    m_pieces.clear();
    m_taken = 0;
    m_goesOn = false;
}

const CMeasuredPiece* CPieceRun::At(tavrin::CReadFile& file) {
    const uint64_t position = file.GetPosition();
    const auto take = [&]() -> const CMeasuredPiece* {
        if (m_taken >= m_pieces.size() || m_start != position) return nullptr;
        const CMeasuredPiece* piece = &m_pieces[m_taken++];
        m_start += piece->length;
        return piece;
    };
    if (const CMeasuredPiece* piece = take()) return piece;
    const bool goesOn = m_goesOn && m_taken == m_pieces.size() && m_next == position;
    if (!goesOn) {
        // A new run: first the lines that lie whole in the file's block.
        // Most lines are no piece, as their first byte tells.
        Forget();
        const std::string_view block = file.Peek();
        if (!block.empty() && block[0] != kPrefix[0]) return nullptr;
        size_t used = 0;
        EPieceLine line = EPieceLine::kOther;
        for (;;) {
            size_t length = 0;
            uint32_t size = 0;
            line = ScanPieceLine(block.data() + used, block.size() - used, length, size);
            if (line != EPieceLine::kPiece) break;
            used += length;
            m_pieces.push_back({static_cast<uint32_t>(length), size});
        }
        m_start = position;
        m_next = position + used;
        m_goesOn = line == EPieceLine::kCut && !block.empty();
        m_window = kFirstWindow;
        if (!m_pieces.empty()) return take();
    } else {
        m_pieces.clear();
        m_taken = 0;
        m_start = position;
    }
    if (!m_goesOn || !file.ReadsAhead()) return nullptr;
    MeasureWindow(file);
    m_window = std::min(m_window * 2, kLastWindow);
    return take();
}

void CPieceRun::MeasureWindow(const tavrin::CReadFile& file) {
    m_goesOn = false;
    CWindow window;
    window.begin = m_next;
    window.end = std::min(m_next + m_window, kPositionLimit);
    if (window.end <= window.begin) return;
    MeasureWindowLines(file, m_buffer, window);
    m_pieces = std::move(window.pieces);
    m_next = window.stop;
    m_goesOn = !window.ended && m_next < kPositionLimit;
}

}  // namespace TavrinFormat
