#include "ScriptSplit.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <tavrinscript/Codec.h>
#include "ScriptFormat.h"
#include "TavrinColumnBuffer.h"

namespace TavrinFormat {

namespace {

constexpr size_t kChunk = CTextLines::kChunk;

struct CChunk {
    uint64_t quotes = 0;
    uint64_t commas = 0;
    uint64_t lineFeeds = 0;  // with kText only
    uint64_t nuls = 0;       // with kText only
};

#ifdef __SSE2__
inline uint64_t Matches(__m128i piece, char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, _mm_set1_epi8(c))));
}
#endif

// The quotes and commas among the 64 bytes at bytes, and with kText their
// LF and NUL bytes.
template <bool kText>
inline CChunk Classify(const char* bytes) {
    CChunk chunk;
#ifdef __SSE2__
    const __m128i* pieces = reinterpret_cast<const __m128i*>(bytes);
    const __m128i a = _mm_loadu_si128(pieces), b = _mm_loadu_si128(pieces + 1);
    const __m128i c = _mm_loadu_si128(pieces + 2), d = _mm_loadu_si128(pieces + 3);
    const auto all = [&](char byte) {
        return Matches(a, byte) | Matches(b, byte) << 16 | Matches(c, byte) << 32 | Matches(d, byte) << 48;
    };
    chunk.quotes = all('"');
    chunk.commas = all(',');
    if constexpr (kText) {
        chunk.lineFeeds = all('\n');
        // NUL bytes are rare: placed only when the chunk has one.
        const __m128i zero = _mm_setzero_si128();
        const __m128i nul = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                         _mm_or_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(d, zero)));
        if (_mm_movemask_epi8(nul) != 0) chunk.nuls = all('\0');
    }
#else
    for (size_t i = 0; i < kChunk; ++i) {
        chunk.quotes |= static_cast<uint64_t>(bytes[i] == '"') << i;
        chunk.commas |= static_cast<uint64_t>(bytes[i] == ',') << i;
        if constexpr (kText) {
            chunk.lineFeeds |= static_cast<uint64_t>(bytes[i] == '\n') << i;
            chunk.nuls |= static_cast<uint64_t>(bytes[i] == '\0') << i;
        }
    }
#endif
    return chunk;
}

// Bit i of the result is the parity of the set bits 0 to i of bits.
inline uint64_t PrefixParity(uint64_t bits) {
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

// The bits below count (at most 64).
inline uint64_t BitsBelow(size_t count) { return count >= kChunk ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

// The column ends among ends (a chunk's) whose column holds a quote: those
// with a quote between them and the column end before them. columnQuoted
// says, before and after, whether the column open at the chunk's edge has
// one so far. Adding a quote's bit to the bytes that are no column end
// carries up to the first column end after it and sets that end's bit, and
// no further: a second quote of the same column finds the bits above it
// already cleared. A carry out of the chunk is a quote in the open column.
inline uint64_t QuotedEnds(uint64_t quotes, uint64_t ends, bool& columnQuoted) {
    uint64_t sum;
    const bool carry = __builtin_add_overflow(~ends, quotes, &sum);
    const bool carryIn = __builtin_add_overflow(sum, static_cast<uint64_t>(columnQuoted), &sum);
    columnQuoted = carry || carryIn;
    return ends & sum;
}

// Turns the quoting of a chunk (the prefix parity of its quotes) into the
// quoting of its text lines, which starts off after each of the chunk's
// lineFeeds; returns the LFs that end a line inside quotes.
inline uint64_t RestartAtLineFeeds(uint64_t& quoting, uint64_t lineFeeds) {
    uint64_t open = 0;
    // One LF in a chunk is the common case, two the next: no branch for them.
    const auto restart = [&](uint64_t lineFeed) {
        const uint64_t on = 0 - static_cast<uint64_t>((quoting & lineFeed) != 0);
        open |= lineFeed & on;
        quoting ^= (0 - lineFeed) & on;  // every bit from the LF's on
    };
    restart(lineFeeds & (0 - lineFeeds));
    lineFeeds &= lineFeeds - 1;
    restart(lineFeeds & (0 - lineFeeds));
    lineFeeds &= lineFeeds - 1;
    for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1) restart(lineFeeds & (0 - lineFeeds));
    return open;
}

// Completes the masks of a chunk of text lines, whose quotes and lineFeeds
// are set, with the column ends among commas (the chunk's, within the
// text): quoting starts off after each LF. inside (all ones while quoting
// is on at the chunk's start) and columnQuoted carry from chunk to chunk.
inline void MarkColumnEnds(CChunkMasks& masks, uint64_t commas, uint64_t& inside, bool& columnQuoted) {
    uint64_t quoting = PrefixParity(masks.quotes) ^ inside;
    masks.openLines = RestartAtLineFeeds(quoting, masks.lineFeeds);
    inside = 0 - (quoting >> 63);
    masks.ends = (commas & ~quoting) | masks.lineFeeds;
    masks.quotedEnds = QuotedEnds(masks.quotes, masks.ends, columnQuoted);
}

// Room for the masks of length bytes, and of one chunk more (the end of a
// single line may open one; a search for the next quote may look there).
inline CChunkMasks* MakeRoom(CSplitSpace& space, size_t length) {
    const size_t needed = length / kChunk + 2;
    if (space.chunks.size() < needed) space.chunks.resize(needed);
    return space.chunks.data();
}

// The first quote at or after from and before end, or end.
inline size_t NextQuote(const CChunkMasks* chunks, size_t from, size_t end) {
    size_t word = from / kChunk;
    uint64_t bits = chunks[word].quotes & (~uint64_t{0} << (from % kChunk));
    while (bits == 0) {
        if (++word * kChunk >= end) return end;
        bits = chunks[word].quotes;
    }
    const size_t quote = word * kChunk + static_cast<size_t>(__builtin_ctzll(bits));
    return quote < end ? quote : end;
}

// Writes the value of the raw column [start, end) of line to out and returns
// its length. A quote while quoting is off turns it on; while on, a doubled
// quote is one quote and a single one turns it off; quotes are dropped and
// every other byte is kept.
size_t UnquoteColumn(const char* line, size_t start, size_t end, const CChunkMasks* chunks, char* out) {
    // Most quoted values are a quote, bytes without quotes, and a quote.
    if (line[start] == '"' && end - start >= 2 && NextQuote(chunks, start + 1, end) == end - 1) {
        std::memcpy(out, line + start + 1, end - start - 2);
        return end - start - 2;
    }
    size_t length = 0;
    size_t position = start;
    bool quoting = false;
    for (;;) {
        const size_t quote = NextQuote(chunks, position, end);
        if (quote > position) std::memcpy(out + length, line + position, quote - position);
        length += quote - position;
        if (quote == end) return length;
        position = quote + 1;
        if (quoting && position < end && line[position] == '"') {
            out[length++] = '"';  // a doubled quote is one quote
            ++position;
        } else {
            quoting = !quoting;
        }
    }
}

// Refills value with length (0 to 47) bytes of source in 16-byte pieces,
// reading up to 15 bytes past the source's end, when its buffer is kept for
// the value and holds the last piece whole; false (the value unchanged)
// otherwise. The common case of reading: a short value where a value was.
inline bool RefillInPieces(CTavrinColumnData& value, const char* source, size_t length) {
#ifdef __SSE2__
    char* const data = value.data;
    if (data == nullptr) return false;
    // Kept (TavrinColumnKeeps) and holding the last piece, in one unsigned
    // test: rounded <= capacity <= the most kept.
    const size_t rounded = (length + 16) & ~size_t{15};
    if (TavrinColumnCapacity(data) - rounded > TavrinColumnMostKept(length + 1) - rounded) return false;
    value.length = static_cast<uint32_t>(length);
    value.nullFlag = 0;
    const auto copy = [&](size_t at) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at)));
    };
    copy(0);
    if (length >= 16) {
        copy(16);
        if (length >= 32) copy(32);
    }
    data[length] = '\0';
    return true;
#else
    (void)value, (void)source, (void)length;
    return false;
#endif
}

// Makes the value at index the column [start, end) of line: NULL when its
// raw text says so, the raw text when it holds no quote, else its value
// with the quotes taken out.
void FillColumn(CTavrinColumnList& columns, int index, const char* line, size_t start, size_t end, bool quoted,
                const CChunkMasks* chunks) {
    const char* raw = line + start;
    const size_t length = end - start;
    if (quoted) {
        // The value is at most as long as its raw text; a raw text with a
        // quote is never NULL.
        char* out = TavrinColumnBuffer(columns, index, static_cast<uint32_t>(length));
        const size_t valueLength = UnquoteColumn(line, start, end, chunks, out);
        columns[index].length = static_cast<uint32_t>(valueLength);
        out[valueLength] = '\0';
    } else if (length == 0 || (raw[0] == kNullMarker[0] && IsNullMarkerPrefix(raw, length))) {
        TavrinColumnSetNull(columns, index);
    } else {
        std::memcpy(TavrinColumnBuffer(columns, index, static_cast<uint32_t>(length)), raw, length);
    }
}

// Fills columns with the columns of line from start, whose ends a scan
// marked in chunks, up to and with the first one at a line end (lineFeeds);
// returns where that one is. With kText a final CR before it is no part of
// the last value. With kPadded, 15 bytes past the end of line may be read.
template <bool kPadded, bool kText>
size_t FillColumns(const char* line, const CChunkMasks* chunks, size_t start, CTavrinColumnList& columns) {
    const size_t lineStart = start;
    size_t lineEnd = 0;
    int size = columns.GetSize();
    int index = 0;
    // The values, reached again after every call that may move them (byte
    // stores may alias the list, so the compiler would reload it each time).
    CTavrinColumnData* values = size > 0 ? &columns[0] : nullptr;
    size_t word = start / kChunk;
    // The masks of the chunk at hand, kept out of memory: byte stores may
    // alias them.
    uint64_t ends = chunks[word].ends & (~uint64_t{0} << (start % kChunk));
    uint64_t quotedEnds = chunks[word].quotedEnds;
    uint64_t lineFeeds = chunks[word].lineFeeds;
    for (;; ++index) {
        while (ends == 0) {
            ++word;
            ends = chunks[word].ends;
            quotedEnds = chunks[word].quotedEnds;
            lineFeeds = chunks[word].lineFeeds;
        }
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(ends));
        const bool quoted = (quotedEnds >> bit & 1) != 0;
        ends &= ends - 1;
        size_t end = word * kChunk + bit;
        const bool lastColumn = (lineFeeds >> bit & 1) != 0;
        if (lastColumn) {
            lineEnd = end;
            if (kText && end > lineStart && line[end - 1] == '\r') --end;  // the CR that ends a text line
        }
        // A longer line than the one before: the list grows as it goes.
        if (index == size) {
            TavrinColumnSetCount(columns, ++size);
            values = &columns[0];
        }
        // Short values are refilled straight: an unquoted one that cannot be
        // NULL (not empty, not starting like the marker), and a quote, bytes
        // without a quote and a quote. The rest take the long way.
        const size_t length = end - start;
        const char* raw = line + start;
        bool filled = false;
        if constexpr (kPadded) {
            if (!quoted) {
                filled = length - 1 < 47 && raw[0] != kNullMarker[0] && RefillInPieces(values[index], raw, length);
            } else {
                filled = length - 2 < 47 && raw[0] == '"' && NextQuote(chunks, start + 1, end) == end - 1 &&
                         RefillInPieces(values[index], raw + 1, length - 2);
            }
        }
        if (!filled) {
            FillColumn(columns, index, line, start, end, quoted, chunks);
            values = &columns[0];
        }
        if (lastColumn) break;
        start = end + 1;
    }
    if (index + 1 != size) TavrinColumnSetCount(columns, index + 1);
    return lineEnd;
}

// DivideCSV; with kPadded, kSplitPadding readable bytes follow the line
// (values may then be copied in 16-byte pieces).
template <bool kPadded>
bool DivideOneLine(const char* line, size_t length, CTavrinColumnList& columns, CSplitSpace& space) {
    CChunkMasks* const chunks = MakeRoom(space, length);
    uint64_t inside = 0;  // all ones while quoting is on at a chunk's start
    bool columnQuoted = false;
    for (size_t base = 0; base < length; base += kChunk) {
        CChunkMasks& masks = chunks[base / kChunk];
        const char* bytes = line + base;
        char tail[kChunk];
        if (!kPadded && length - base < kChunk) {
            std::memcpy(tail, bytes, length - base);
            bytes = tail;
        }
        const CChunk chunk = Classify<false>(bytes);
        const uint64_t inLine = BitsBelow(length - base);
        masks.quotes = chunk.quotes & inLine;
        const uint64_t quoting = PrefixParity(masks.quotes) ^ inside;
        inside = 0 - (quoting >> 63);
        masks.ends = chunk.commas & inLine & ~quoting;
        masks.quotedEnds = QuotedEnds(masks.quotes, masks.ends, columnQuoted);
        masks.lineFeeds = 0;
    }
    // The end of the line ends its last column, marked as a line end; it
    // may open a chunk of its own.
    CChunkMasks& last = chunks[length / kChunk];
    const uint64_t bit = uint64_t{1} << (length % kChunk);
    if (length % kChunk == 0) last = CChunkMasks{0, 0, 0, 0, 0};
    last.ends |= bit;
    last.lineFeeds = bit;
    if (columnQuoted) last.quotedEnds |= bit;
    FillColumns<kPadded, false>(line, chunks, 0, columns);
    return inside != 0;
}

}  // namespace

bool DivideCSV(const char* line, size_t length, CTavrinColumnList& columns, CSplitSpace& space) {
    return DivideOneLine<false>(line, length, columns, space);
}

bool DivideCSVPadded(const char* line, size_t length, CTavrinColumnList& columns, CSplitSpace& space) {
    return DivideOneLine<true>(line, length, columns, space);
}

bool DivideUnquotedFirstColumn(const char* line, size_t length, CTavrinColumnList& columns) {
    const void* comma = std::memchr(line, ',', length);
    const size_t end = comma ? static_cast<size_t>(static_cast<const char*>(comma) - line) : length;
    if (std::memchr(line, '"', end)) return false;
    TavrinColumnSetCount(columns, 1);
    FillColumn(columns, 0, line, 0, end, false, nullptr);
    return true;
}

void CTextLines::Scan(const char* bytes, size_t available, uint64_t position, uint64_t stamp, size_t ahead) {
    m_bytes = bytes;
    m_position = position;
    m_stamp = stamp;
    m_lastLineFeed = kNone;
    m_start = 0;
    m_lineFeed = kNone;
    CChunkMasks* const chunks = MakeRoom(m_space, available);
    uint64_t inside = 0;
    bool columnQuoted = false;
    for (size_t base = 0; base < available; base += kChunk) {
        CChunkMasks& masks = chunks[base / kChunk];
        const CChunk chunk = Classify<true>(bytes + base);
        uint64_t inText = BitsBelow(available - base);
        const bool nul = (chunk.nuls & inText) != 0;
        // A line with a NUL is not held, nor any line after it.
        if (nul) inText &= BitsBelow(static_cast<size_t>(__builtin_ctzll(chunk.nuls & inText)));
        masks.quotes = chunk.quotes & inText;
        masks.lineFeeds = chunk.lineFeeds & inText;
        MarkColumnEnds(masks, chunk.commas & inText, inside, columnQuoted);
        if (masks.lineFeeds != 0) m_lastLineFeed = base + 63 - static_cast<size_t>(__builtin_clzll(masks.lineFeeds));
        if (nul || (m_lastLineFeed != kNone && base + kChunk >= ahead)) break;
    }
}

bool CTextLines::Divide(CTavrinColumnList& columns) {
    const CChunkMasks* chunks = m_space.chunks.data();
    m_lineFeed = FillColumns<true, true>(m_bytes, chunks, m_start, columns);
    return (chunks[m_lineFeed / kChunk].openLines >> (m_lineFeed % kChunk) & 1) != 0;
}

void CTextLines::FindLineFeed() {
    const CChunkMasks* chunks = m_space.chunks.data();
    size_t word = m_start / kChunk;
    uint64_t lineFeeds = chunks[word].lineFeeds & (~uint64_t{0} << (m_start % kChunk));
    while (lineFeeds == 0) lineFeeds = chunks[++word].lineFeeds;
    m_lineFeed = word * kChunk + static_cast<size_t>(__builtin_ctzll(lineFeeds));
}

void CCodecLines::Scan(const char* bytes, size_t available, uint64_t position, uint64_t stamp, size_t ahead) {
    m_position = position;
    m_stamp = stamp;
    m_start = 0;
    m_end = 0;
    while (m_end < ahead && available - m_end >= kLengthFieldSize) {
        const size_t body = LoadLength(reinterpret_cast<const unsigned char*>(bytes + m_end));
        if (body == 0 || available - m_end - kLengthFieldSize < body) break;
        m_end += kLengthFieldSize + body;
    }
    if (m_end == 0) return;
    // The scan covers the byte after the last line too, where that line's
    // end is marked; whole chunks are loaded, and a padded split reads on.
    const size_t scanned = m_end + 1;
    m_lines.resize(m_end + 2 * kChunk);
    char* const lines = m_lines.data();
    CCodec().DecodeBytes(reinterpret_cast<const unsigned char*>(bytes), reinterpret_cast<unsigned char*>(lines),
                         m_end);
    std::memset(lines + m_end, 0, 2 * kChunk);
    CChunkMasks* const chunks = MakeRoom(m_space, scanned);
    for (size_t word = 0; word <= scanned / kChunk; ++word) chunks[word].lineFeeds = 0;
    for (size_t record = 0; record < m_end;) {
        const size_t lineEnd =
            record + kLengthFieldSize + LoadLength(reinterpret_cast<const unsigned char*>(bytes + record));
        lines[record] = lines[record + 1] = '\0';
        chunks[lineEnd / kChunk].lineFeeds |= uint64_t{1} << (lineEnd % kChunk);
        record = lineEnd;
    }
    uint64_t inside = 0;
    bool columnQuoted = false;
    for (size_t base = 0; base < scanned; base += kChunk) {
        CChunkMasks& masks = chunks[base / kChunk];
        const CChunk chunk = Classify<false>(lines + base);
        const uint64_t inScan = BitsBelow(scanned - base);
        masks.quotes = chunk.quotes & inScan;
        MarkColumnEnds(masks, chunk.commas & inScan, inside, columnQuoted);
    }
}

bool CCodecLines::Divide(CTavrinColumnList& columns) {
    const CChunkMasks* chunks = m_space.chunks.data();
    m_lineEnd = FillColumns<true, false>(m_lines.data(), chunks, m_start + kLengthFieldSize, columns);
    return (chunks[m_lineEnd / kChunk].openLines >> (m_lineEnd % kChunk) & 1) != 0;
}

}  // namespace TavrinFormat
