// Pieces are measured in windows that double from 1 MiB up to 64 MiB, so a
// short block costs no read of its own (its lines are measured in the
// file's block) and a long one is measured a few large reads at a time.
// A window is cut into segments, one a thread: each measures the lines that
// start in its segment, the first after the first LF at or after its start
// (the line that runs into it is its left neighbour's). The segments' runs
// join where one ends at the line the next begins with.
#include "PieceMeasure.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "Base64Blocks.h"
#include "File.h"
#include "ScriptFormat.h"

namespace TavrinFormat {

namespace {

constexpr uint64_t kFirstWindow = 1 << 20;
constexpr uint64_t kLastWindow = 64 << 20;
constexpr uint64_t kSegmentAtLeast = 1 << 20;  // a thread more for every such share of a window
constexpr unsigned kThreadsAtMost = 4;
// A thread's reads: a chunk, and room for the longest line after it.
constexpr size_t kChunk = 1 << 20;
constexpr size_t kLineRoom = kMaxTextLineLength + 2;  // the line limit, CR and LF
// Pieces a thread measures at most in a window, however short their lines.
constexpr size_t kPiecesAtMost = 1 << 18;
// Start positions end below this (the reader's limit for them).
constexpr uint64_t kPositionLimit = 0xFFFFFFFF;

// What one thread measured of its segment.
struct CSegment {
    uint64_t begin = 0, end = 0;
    bool atLineStart = false;  // begin is known to start a line
    std::vector<CMeasuredPiece> pieces;
    bool hasLine = false;      // a line starts in the segment
    uint64_t first = 0;        // where its first line starts
    uint64_t stop = 0;         // where its run stopped: at a line that is no piece, after kPiecesAtMost, or after the segment
    bool ended = false;        // stopped at a line that is no piece (or a read that failed)
};

void MeasureSegment(const tavrin::CReadFile& file, std::vector<char>& buffer, CSegment& segment) {
    buffer.resize(kChunk + kLineRoom);
    // bytes [at, at + fill) of the file are in the buffer
    uint64_t at = segment.begin;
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
        if (file.ReadAtOnAnyThread(at + fill, buffer.data() + fill, buffer.size() - fill, count) != 0) return false;
        if (count == 0) atEnd = true;
        fill += count;
        return true;
    };

    uint64_t position = segment.begin;
    if (!segment.atLineStart) {
        // The first line starts after the first LF at or after begin - 1.
        at = position = segment.begin - 1;
        for (;;) {
            if (!refill(position) || atEnd) return;
            const size_t look = static_cast<size_t>(std::min<uint64_t>(fill, segment.end - position));
            const void* lineFeed = std::memchr(buffer.data(), '\n', look);
            if (lineFeed != nullptr) {
                position += static_cast<size_t>(static_cast<const char*>(lineFeed) - buffer.data()) + 1;
                break;
            }
            position += look;
            if (position >= segment.end) return;
        }
    }
    if (position >= segment.end) return;
    segment.hasLine = true;
    segment.first = position;
    while (position < segment.end) {
        size_t length = 0;
        uint32_t size = 0;
        const size_t offset = static_cast<size_t>(position - at);
        const EPieceLine line = ScanPieceLine(buffer.data() + offset, fill - offset, length, size);
        if (line == EPieceLine::kPiece) {
            position += length;
            segment.pieces.push_back({static_cast<uint32_t>(length), size});
            if (segment.pieces.size() == kPiecesAtMost) break;
            continue;
        }
        if (line == EPieceLine::kCut && !atEnd && refill(position)) continue;
        segment.ended = true;
        break;
    }
    segment.stop = position;
}

}  // namespace

EPieceLine ScanPieceLine(const char* bytes, size_t available, size_t& length, uint32_t& size) {
    static constexpr char kPrefix[] = "BLOBData,";
    static_assert(sizeof kPrefix - 1 == kBlobDataPrefixLength);
    if (std::memcmp(bytes, kPrefix, std::min(available, kBlobDataPrefixLength)) != 0) return EPieceLine::kOther;
    if (available < kBlobDataPrefixLength) return EPieceLine::kCut;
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

CPieceRun::CPieceRun() {
    m_threads = std::clamp(std::thread::hardware_concurrency(), 1u, kThreadsAtMost);
}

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
    m_pieces.clear();
    m_taken = 0;
    m_start = position;
    if (!goesOn) {
        // A new run: first the lines that lie whole in the file's block.
        m_goesOn = false;
        const std::string_view block = file.Peek();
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
        m_next = position + used;
        m_goesOn = line == EPieceLine::kCut && !block.empty();
        m_window = kFirstWindow;
        if (!m_pieces.empty()) return take();
    }
    if (!m_goesOn || !file.ReadsOnAnyThread()) return nullptr;
    MeasureWindow(file);
    m_window = std::min(m_window * 2, kLastWindow);
    return take();
}

void CPieceRun::MeasureWindow(const tavrin::CReadFile& file) {
    m_goesOn = false;
    const uint64_t end = std::min(m_next + m_window, kPositionLimit);
    if (end <= m_next) return;
    const unsigned threads =
        static_cast<unsigned>(std::clamp<uint64_t>((end - m_next) / kSegmentAtLeast, 1, m_threads));
    std::vector<CSegment> segments(threads);
    const uint64_t share = (end - m_next) / threads;
    for (unsigned i = 0; i < threads; ++i) {
        segments[i].begin = m_next + share * i;
        segments[i].end = i + 1 == threads ? end : m_next + share * (i + 1);
        segments[i].atLineStart = i == 0;
    }
    m_buffers.resize(threads);
    // A thread that cannot finish (no memory) counts as one stopped at its
    // first line.
    const auto measure = [&](unsigned i) {
        try {
            MeasureSegment(file, m_buffers[i], segments[i]);
        } catch (const std::exception&) {
            CSegment& segment = segments[i];
            segment.pieces.clear();
            segment.hasLine = segment.ended = true;
            segment.first = segment.stop = segment.begin;
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(measure, i);
            } catch (const std::system_error&) {
                measure(i);  // no thread to be had: measured here
            }
        }
        measure(0);
    }
    // The run goes on from where the segments stop joining (one stopped
    // early, or the file changed between their reads), unless a line that
    // is no piece ended it.
    for (const CSegment& segment : segments) {
        if (!segment.hasLine) continue;  // the line before runs through it
        if (segment.first != m_next) break;
        m_pieces.insert(m_pieces.end(), segment.pieces.begin(), segment.pieces.end());
        m_next = segment.stop;
        if (segment.ended) return;
    }
    m_goesOn = m_next < kPositionLimit;
}

}  // namespace TavrinFormat
