#include "ScriptFormat.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Cipher.h"
#include "Codec.h"
#include "TavrinColumnBuffer.h"
#include "TextServices.h"

namespace TavrinFormat {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Compares length bytes without regard to the case of ASCII letters.
bool EqualNoCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool NeedsQuotes(const char* bytes, size_t length) {
    return IsNullMarkerPrefix(bytes, length) || std::memchr(bytes, ',', length) != nullptr ||
           std::memchr(bytes, '"', length) != nullptr;
}

// Appends bytes between quotes, each quote doubled.
void AppendQuoted(std::string& line, const char* bytes, size_t length) {
    line.push_back('"');
    const char* end = bytes + length;
    while (bytes < end) {
        const char* quote = static_cast<const char*>(std::memchr(bytes, '"', static_cast<size_t>(end - bytes)));
        if (quote == nullptr) {
            line.append(bytes, end);
            break;
        }
        line.append(bytes, quote + 1);
        line.push_back('"');
        bytes = quote + 1;
    }
    line.push_back('"');
}

// A line is scanned in pieces of 16 bytes; bit i of each mask stands for
// byte i of a piece. Short lines, the common case, are then scanned with
// little waste past their end.
constexpr size_t kPiece = kSplitPadding;
typedef uint32_t CMask;  // the low 16 bits are used

struct CPieceMasks {
    CMask quotes;
    CMask commas;
    CMask ends;  // LF and NUL bytes, when asked for
};

// The quotes and commas (and with kEnds the LF and NUL bytes) among the 16
// bytes at bytes.
template <bool kEnds>
inline CPieceMasks FindSpecials(const char* bytes) {
    CPieceMasks masks = {0, 0, 0};
#ifdef __SSE2__
    const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    masks.quotes = static_cast<CMask>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, _mm_set1_epi8('"'))));
    masks.commas = static_cast<CMask>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, _mm_set1_epi8(','))));
    if constexpr (kEnds) {
        masks.ends = static_cast<CMask>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(piece, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(piece, _mm_setzero_si128()))));
    }
#else
    for (size_t i = 0; i < kPiece; ++i) {
        masks.quotes |= static_cast<CMask>(bytes[i] == '"') << i;
        masks.commas |= static_cast<CMask>(bytes[i] == ',') << i;
        if constexpr (kEnds) masks.ends |= static_cast<CMask>(bytes[i] == '\n' || bytes[i] == '\0') << i;
    }
#endif
    return masks;
}

// Bit i of the result is the parity of the set bits 0 to i of bits.
inline CMask PrefixParity(CMask bits) {
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    return bits;
}

inline CMask BitsBelow(size_t count) { return count >= kPiece ? 0xFFFF : (CMask{1} << count) - 1; }

// High bit of a column end in a split's spans: the column holds a quote.
constexpr uint32_t kQuotedColumn = 0x80000000u;

// Finds the columns of a line piece by piece, in one pass. Each quote
// toggles quoting (a doubled quote toggles it twice), so a comma is outside
// quotes exactly when the quotes before it are even in number. spans gets
// each column's end, with kQuotedColumn when the column holds a quote;
// quoteBits keeps the line's quotes for unquoting. A line of up to
// kSizedLine bytes gets room for a column end at every byte at the start, so
// that the scan writes without checks; for a longer one (only a host's own
// call splits such a line) the room grows with the count of columns.
constexpr size_t kSizedLine = 65536;

class CColumnScan {
public:
    CColumnScan(std::vector<uint32_t>& spans, std::vector<uint16_t>& quoteBits, size_t length)
        : m_spans(spans), m_quoteBits(quoteBits), m_checked(length > kSizedLine) {
        const size_t room = m_checked ? 4 * kPiece : length + 1;
        if (m_spans.size() < room) m_spans.resize(room);
        if (m_quoteBits.size() < length / kPiece + 1) m_quoteBits.resize(length / kPiece + 1);
        m_next = m_spans.data();
    }

    // The piece of the line at base (a multiple of 16), its bytes past the
    // line's end masked off.
    __attribute__((always_inline)) void Piece(size_t base, CMask quotes, CMask commas) {
        if (m_checked) MakeRoom();
        m_quoteBits[base / kPiece] = static_cast<uint16_t>(quotes);
        const CMask quoting = PrefixParity(quotes) ^ m_inside;
        CMask separators = commas & ~quoting;
        while (separators != 0) {
            const int bit = __builtin_ctz(separators);
            separators &= separators - 1;
            const CMask before = (CMask{1} << bit) - 1;
            const bool quoted = m_columnQuoted || (quotes & before) != 0;
            quotes &= ~before;
            m_columnQuoted = false;
            *m_next++ = static_cast<uint32_t>(base + static_cast<size_t>(bit)) | (quoted ? kQuotedColumn : 0);
        }
        m_columnQuoted = m_columnQuoted || quotes != 0;
        m_inside = (quoting & 0x8000) != 0 ? ~CMask{0} : 0;
    }
    // Ends the last column at end; true when the line ended inside quotes.
    bool Finish(size_t end) {
        *m_next++ = static_cast<uint32_t>(end) | (m_columnQuoted ? kQuotedColumn : 0);
        return m_inside != 0;
    }
    // The number of columns, after Finish.
    int Count() const { return static_cast<int>(m_next - m_spans.data()); }

private:
    // Room for a column end at every byte of a piece and for the last one.
    void MakeRoom() {
        const size_t used = static_cast<size_t>(m_next - m_spans.data());
        if (m_spans.size() - used < kPiece + 1) m_spans.resize(2 * m_spans.size());
        m_next = m_spans.data() + used;
    }

    std::vector<uint32_t>& m_spans;
    std::vector<uint16_t>& m_quoteBits;
    const bool m_checked;
    uint32_t* m_next;             // where the next column's end goes
    CMask m_inside = 0;           // all ones while quoting is on at a piece's start
    bool m_columnQuoted = false;  // a quote since the current column's start
};

// The first quote of line at or after from and before end, or end.
// quoteBits has a bit for each quote of the line.
inline size_t NextQuote(const std::vector<uint16_t>& quoteBits, size_t from, size_t end) {
    size_t word = from / kPiece;
    CMask bits = quoteBits[word] & (~CMask{0} << (from % kPiece));
    while (bits == 0) {
        if (++word * kPiece >= end) return end;
        bits = quoteBits[word];
    }
    const size_t quote = word * kPiece + static_cast<size_t>(__builtin_ctz(bits));
    return quote < end ? quote : end;
}

// Writes the value of the raw column [start, end) of line to out and returns
// its length. A quote while quoting is off turns it on; while on, a doubled
// quote is one quote and a single one turns it off; quotes are dropped and
// every other byte is kept.
size_t UnquoteColumn(const char* line, size_t start, size_t end, const std::vector<uint16_t>& quoteBits, char* out) {
    // Most quoted values are a quote, bytes without quotes, and a quote.
    if (line[start] == '"' && end - start >= 2 && NextQuote(quoteBits, start + 1, end) == end - 1) {
        std::memcpy(out, line + start + 1, end - start - 2);
        return end - start - 2;
    }
    size_t length = 0;
    size_t position = start;
    bool quoting = false;
    for (;;) {
        const size_t quote = NextQuote(quoteBits, position, end);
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

}  // namespace

TAVRIN_ENCRYPTION_TYPE RecordForm(TAVRIN_ENCRYPTION_TYPE type) {
    switch (type) {
        case TAVRIN_ENCRYPTION_CODEC:
        case TAVRIN_ENCRYPTION_AES_2:
        case TAVRIN_ENCRYPTION_AES_3:
            return type;
        default:
            return TAVRIN_ENCRYPTION_NONE;
    }
}

uint32_t CipherBodySize(uint32_t lineLength) {
    uint32_t cipherSize = 0;
    KeyEncrypt(nullptr, lineLength, CEncryptionKey(), CInitialVector(), nullptr, cipherSize);
    return cipherSize + static_cast<uint32_t>(kVectorSize);
}

size_t RecordSize(TAVRIN_ENCRYPTION_TYPE type, size_t lineLength) {
    switch (RecordForm(type)) {
        case TAVRIN_ENCRYPTION_CODEC:
            return kLengthFieldSize + lineLength;
        case TAVRIN_ENCRYPTION_AES_2:
        case TAVRIN_ENCRYPTION_AES_3:
            // A line too long for any record is not handed to the size query.
            if (lineLength > kMaxRecordSize) return kLengthFieldSize + kVectorSize + lineLength;
            return kLengthFieldSize + CipherBodySize(static_cast<uint32_t>(lineLength));
        default:
            return lineLength + kLineEndSize;
    }
}

size_t MaxLineLength(TAVRIN_ENCRYPTION_TYPE type) {
    if (!IsCipherForm(type)) return kMaxRecordSize - kLengthFieldSize;  // equal to the CR LF size
    // The cipher's overhead depends on the length alone; it is the same for
    // every call, so the answer is computed once.
    static const size_t cipherMax = [] {
        size_t length = kMaxRecordSize - kLengthFieldSize - kVectorSize;
        while (length > 0 && RecordSize(TAVRIN_ENCRYPTION_AES_2, length) > kMaxRecordSize) --length;
        return length;
    }();
    return cipherMax;
}

size_t MaxBlobPieceSize(TAVRIN_ENCRYPTION_TYPE type) {
    const size_t room = MaxLineLength(type) - kBlobDataPrefixLength;
    if (RecordForm(type) == TAVRIN_ENCRYPTION_CODEC) return (room - 2) / 2;  // two quotes, each byte doubled
    return room / 4 * 3;  // four Base64 characters for every three bytes
}

void EncodeCodecBody(unsigned char* bytes, size_t length, const std::string& version) {
    const CCodec codec;
    if (version == "1") {
        codec.EncodeBytes(bytes, length);
    } else {
        codec.EncodeBuffer(bytes, length);
    }
}

void DecodeCodecBody(const unsigned char* body, unsigned char* line, size_t length, const std::string& version) {
    const CCodec codec;
    if (version == "1") {
        codec.DecodeBytes(body, line, length);
    } else {
        std::memcpy(line, body, length);
        codec.DecodeBuffer(line, length);
    }
}

void EncodeVector(const unsigned char* plain, unsigned char* encoded) {
    std::memcpy(encoded, plain, kVectorSize);
    CCodec().EncodeBytes(encoded, kVectorSize);
}

void DecodeVector(const unsigned char* encoded, unsigned char* plain) {
    CCodec().DecodeBytes(encoded, plain, kVectorSize);
}

bool IsNullMarkerPrefix(const char* bytes, size_t length) {
    if (length >= 1 && length <= kNullMarkerLength) return std::memcmp(bytes, kNullMarker, length) == 0;
    if (length == kNullMarkerLength + 1) {
        return bytes[kNullMarkerLength] == '\0' && std::memcmp(bytes, kNullMarker, kNullMarkerLength) == 0;
    }
    return false;
}

bool IsNullText(const char* raw, size_t length) {
    if (length == 0) return true;
    // Most values are not NULL: their first byte says so without a call.
    return raw[0] == kNullMarker[0] && IsNullMarkerPrefix(raw, length);
}

void CombineCSV(std::string& line, const CTavrinColumnList& columns, bool quoteEmpty) {
    for (int i = 0; i < columns.GetSize(); ++i) {
        if (i > 0) line.push_back(',');
        const CTavrinColumnData& column = columns[i];
        if (IsNullColumn(column)) {
            line.append(kNullMarker, kNullMarkerLength);
        } else if (column.length == 0) {
            if (quoteEmpty) line.append("\"\"", 2);  // else an empty value is written as nothing
        } else if (NeedsQuotes(column.data, column.length)) {
            AppendQuoted(line, column.data, column.length);
        } else {
            line.append(column.data, column.length);
        }
    }
}

bool HoldsLineEndOrNul(const char* bytes, size_t length) {
    return std::memchr(bytes, '\n', length) != nullptr || std::memchr(bytes, '\0', length) != nullptr;
}

namespace {

// Makes columns the values of the line whose column ends a scan left in
// spans: NULL where the raw text says so, the raw text where the column has
// no quote, the unquoted value otherwise.
// Copies length bytes from source to out, whose buffer the column functions
// made; with kPadded, 16 bytes may be read at source. A short value is then
// copied as one 16-byte piece where its buffer holds that much.
template <bool kPadded>
inline void CopyValue(char* out, const char* source, size_t length) {
#ifdef __SSE2__
    if (kPadded && length <= 16 && TavrinColumnCapacity(out) >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
        out[length] = '\0';
        return;
    }
#endif
    std::memcpy(out, source, length);
}

template <bool kPadded>
void FillColumns(const char* line, CTavrinColumnList& columns, int count, const std::vector<uint32_t>& spans,
                 const std::vector<uint16_t>& quoteBits) {
    if (columns.GetSize() != count) TavrinColumnSetCount(columns, count);
    size_t start = 0;
    for (int i = 0; i < count; ++i) {
        const size_t end = spans[i] & ~kQuotedColumn;
        const char* raw = line + start;
        const size_t rawLength = end - start;
        if (IsNullText(raw, rawLength)) {
            TavrinColumnSetNull(columns, i);
        } else if ((spans[i] & kQuotedColumn) == 0) {
            CopyValue<kPadded>(TavrinColumnBuffer(columns, i, static_cast<uint32_t>(rawLength)), raw, rawLength);
        } else {
            // The value is at most as long as its raw text.
            char* out = TavrinColumnBuffer(columns, i, static_cast<uint32_t>(rawLength));
            const size_t valueLength = UnquoteColumn(line, start, end, quoteBits, out);
            columns[i].length = static_cast<uint32_t>(valueLength);
            out[valueLength] = '\0';
        }
        start = end + 1;
    }
}

}  // namespace

namespace {

// DivideCSV; with kPadded, line is followed by kSplitPadding readable bytes,
// so that the last piece is read in place.
template <bool kPadded>
bool DivideColumns(const char* line, size_t length, CTavrinColumnList& columns, std::vector<uint32_t>& spans,
                   std::vector<uint16_t>& quoteBits) {
    CColumnScan scan(spans, quoteBits, length);
    size_t base = 0;
    for (; length - base >= kPiece; base += kPiece) {
        const CPieceMasks masks = FindSpecials<false>(line + base);
        scan.Piece(base, masks.quotes, masks.commas);
    }
    if (base < length) {
        const CMask inLine = BitsBelow(length - base);
        CPieceMasks masks;
        if constexpr (kPadded) {
            masks = FindSpecials<false>(line + base);
        } else {
            char tail[kPiece] = {};
            std::memcpy(tail, line + base, length - base);
            masks = FindSpecials<false>(tail);
        }
        scan.Piece(base, masks.quotes & inLine, masks.commas & inLine);
    }
    const bool open = scan.Finish(length);
    FillColumns<kPadded>(line, columns, scan.Count(), spans, quoteBits);
    return open;
}

}  // namespace

bool DivideCSV(const char* line, size_t length, CTavrinColumnList& columns, std::vector<uint32_t>& spans,
               std::vector<uint16_t>& quoteBits) {
    return DivideColumns<false>(line, length, columns, spans, quoteBits);
}

bool DivideCSVPadded(const char* line, size_t length, CTavrinColumnList& columns, std::vector<uint32_t>& spans,
                     std::vector<uint16_t>& quoteBits) {
    return DivideColumns<true>(line, length, columns, spans, quoteBits);
}

size_t DivideTextLine(const char* bytes, size_t available, CTavrinColumnList& columns, std::vector<uint32_t>& spans,
                      std::vector<uint16_t>& quoteBits, bool& open) {
    CColumnScan scan(spans, quoteBits, available);
    for (size_t base = 0; base < available; base += kPiece) {
        const CPieceMasks masks = FindSpecials<true>(bytes + base);
        const CMask inLine = BitsBelow(available - base);
        const CMask ends = masks.ends & inLine;
        if (ends == 0) {
            scan.Piece(base, masks.quotes & inLine, masks.commas & inLine);
            continue;
        }
        const size_t at = static_cast<size_t>(__builtin_ctz(ends));
        if (bytes[base + at] != '\n') return 0;  // a NUL: the text ends before the line does
        const CMask before = BitsBelow(at);
        scan.Piece(base, masks.quotes & before, masks.commas & before);
        size_t end = base + at;
        if (end > 0 && bytes[end - 1] == '\r') --end;  // the CR that ends a text line
        open = scan.Finish(end);
        FillColumns<true>(bytes, columns, scan.Count(), spans, quoteBits);
        return end == base + at ? end + 1 : end + 2;
    }
    return 0;
}

bool IsBlobDataLine(TAVRIN_ENCRYPTION_TYPE type, const char* line, size_t length) {
    return RecordForm(type) != TAVRIN_ENCRYPTION_CODEC && length >= kBlobDataPrefixLength &&
           line[kBlobDataKeywordLength] == ',' && EqualNoCase(line, kBlobDataKeyword, kBlobDataKeywordLength);
}

void DivideBlobDataLine(const char* line, size_t length, CTavrinColumnList& columns) {
    const char* text = line + kBlobDataPrefixLength;
    const size_t textLength = length - kBlobDataPrefixLength;
    TavrinColumnSetCount(columns, 2);
    std::memcpy(TavrinColumnBuffer(columns, 0, static_cast<uint32_t>(kBlobDataKeywordLength)), line,
                kBlobDataKeywordLength);
    const size_t size = Base64DecodedSize(text, textLength);
    char* out = TavrinColumnBuffer(columns, 1, static_cast<uint32_t>(size));
    Base64DecodeInto(text, textLength, reinterpret_cast<unsigned char*>(out));
}

void DivideBlobDataLineRaw(const char* line, size_t length, CTavrinColumnList& columns) {
    TavrinColumnSetCount(columns, 2);
    std::memcpy(TavrinColumnBuffer(columns, 0, static_cast<uint32_t>(kBlobDataKeywordLength)), line,
                kBlobDataKeywordLength);
    std::memcpy(TavrinColumnBuffer(columns, 1, static_cast<uint32_t>(length - kBlobDataPrefixLength)),
                line + kBlobDataPrefixLength, length - kBlobDataPrefixLength);
}

bool IsBlobDataList(const CTavrinColumnList& columns) {
    if (columns.GetSize() < 2 || IsNullColumn(columns[0]) || IsNullColumn(columns[1])) return false;
    const CTavrinColumnData& keyword = columns[0];
    return strnlen(keyword.data, keyword.length) == kBlobDataKeywordLength &&
           EqualNoCase(keyword.data, kBlobDataKeyword, kBlobDataKeywordLength);
}

void CombineBlobDataLine(std::string& line, const CTavrinColumnList& columns, const std::string& base64) {
    line.append(columns[0].data, columns[0].length);
    line.push_back(',');
    line.append(base64);
}

}  // namespace TavrinFormat
