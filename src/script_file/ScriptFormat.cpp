#include "ScriptFormat.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Cipher.h"
#include "Codec.h"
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

// The first byte in [bytes, end) that is a or b, or end.
inline const char* FindEither(const char* bytes, const char* end, char a, char b) {
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(a);
    const __m128i second = _mm_set1_epi8(b);
    while (end - bytes >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, first), _mm_cmpeq_epi8(chunk, second)));
        if (mask != 0) return bytes + __builtin_ctz(static_cast<unsigned>(mask));
        bytes += 16;
    }
#endif
    while (bytes < end && *bytes != a && *bytes != b) ++bytes;
    return bytes;
}

// Scans the column that starts at position: a quote while quoting is off
// turns it on and is dropped; while on, a doubled quote is one quote and a
// single one turns it off; a comma while off ends the column, and a quote
// that is never closed runs to the end of the line. Leaves position at the
// comma or the end of the line and returns the value's length; with kCopy,
// also writes the value to out. open := whether quoting was still on there.
template <bool kCopy>
size_t ScanColumn(const char* line, size_t& position, size_t length, char* out, bool& open) {
    const char* p = line + position;
    const char* const end = line + length;
    size_t valueLength = 0;
    bool quoting = false;
    for (;;) {
        const char* special = quoting ? FindEither(p, end, '"', '"') : FindEither(p, end, ',', '"');
        if constexpr (kCopy) std::memcpy(out + valueLength, p, static_cast<size_t>(special - p));
        valueLength += static_cast<size_t>(special - p);
        p = special;
        if (p == end || *p == ',') break;
        if (quoting && p + 1 < end && p[1] == '"') {
            if constexpr (kCopy) out[valueLength] = '"';  // a doubled quote is one quote
            ++valueLength;
            p += 2;
        } else {
            quoting = !quoting;  // the quote is dropped
            ++p;
        }
    }
    position = static_cast<size_t>(p - line);
    open = quoting;
    return valueLength;
}

// Makes columns count values long (count at least 1) for a new line: the
// values past count are freed, and the list keeps its element storage, so
// that a reader does not grow it afresh for every line. The caller replaces
// each of the first count values with TavrinColumnChange.
void ResizeForLine(CTavrinColumnList& columns, int count) {
    for (int i = count; i < columns.GetSize(); ++i) TavrinColumnChange(columns, i, 1, nullptr, 0);
    columns.SetSize(count);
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
        for (size_t i = 0; i < length; ++i) bytes[i] = codec.EncodeByte(bytes[i]);
    } else {
        codec.EncodeBuffer(bytes, length);
    }
}

void DecodeCodecBody(unsigned char* bytes, size_t length, const std::string& version) {
    const CCodec codec;
    if (version == "1") {
        for (size_t i = 0; i < length; ++i) bytes[i] = codec.DecodeByte(bytes[i]);
    } else {
        codec.DecodeBuffer(bytes, length);
    }
}

void EncodeVector(const unsigned char* plain, unsigned char* encoded) {
    const CCodec codec;
    for (size_t i = 0; i < kVectorSize; ++i) encoded[i] = codec.EncodeByte(plain[i]);
}

void DecodeVector(const unsigned char* encoded, unsigned char* plain) {
    const CCodec codec;
    for (size_t i = 0; i < kVectorSize; ++i) plain[i] = codec.DecodeByte(encoded[i]);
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

bool DivideCSV(const char* line, size_t length, CTavrinColumnList& columns, std::vector<uint32_t>& spans) {
    // First pass: each column's end and value length, three numbers a column
    // in spans. Then the list is sized once and each value made in place.
    spans.clear();
    size_t position = 0;
    bool open = false;
    for (;;) {
        const size_t start = position;
        const size_t valueLength = ScanColumn<false>(line, position, length, nullptr, open);
        spans.push_back(static_cast<uint32_t>(start));
        spans.push_back(static_cast<uint32_t>(position));
        spans.push_back(static_cast<uint32_t>(valueLength));
        if (position >= length) break;  // the end of the line ends the last column
        ++position;                     // the comma
    }

    const int count = static_cast<int>(spans.size() / 3);
    ResizeForLine(columns, count);
    for (int i = 0; i < count; ++i) {
        const size_t start = spans[3 * i];
        const size_t rawLength = spans[3 * i + 1] - start;
        const size_t valueLength = spans[3 * i + 2];
        if (IsNullText(line + start, rawLength)) {
            TavrinColumnChange(columns, i, 1, nullptr, 0);
        } else if (valueLength == rawLength) {
            // No quote in the column: the value is its raw text.
            TavrinColumnChange(columns, i, 0, line + start, static_cast<uint32_t>(rawLength));
        } else {
            // The value is shorter than its raw text: a buffer of the value's
            // size is made from the raw bytes, then overwritten with the value.
            TavrinColumnChange(columns, i, 0, line + start, static_cast<uint32_t>(valueLength));
            size_t again = start;
            bool ignored = false;
            ScanColumn<true>(line, again, length, columns[i].data, ignored);
        }
    }
    return open;
}

bool IsBlobDataLine(TAVRIN_ENCRYPTION_TYPE type, const char* line, size_t length) {
    return RecordForm(type) != TAVRIN_ENCRYPTION_CODEC && length >= kBlobDataPrefixLength &&
           line[kBlobDataKeywordLength] == ',' && EqualNoCase(line, kBlobDataKeyword, kBlobDataKeywordLength);
}

void DivideBlobDataLine(const char* line, size_t length, CTavrinColumnList& columns) {
    const std::string data =
        Base64Decode(std::string(line + kBlobDataPrefixLength, length - kBlobDataPrefixLength));
    ResizeForLine(columns, 2);
    TavrinColumnChange(columns, 0, 0, line, static_cast<uint32_t>(kBlobDataKeywordLength));
    TavrinColumnChange(columns, 1, 0, data.data(), static_cast<uint32_t>(data.size()));
}

void DivideBlobDataLineRaw(const char* line, size_t length, CTavrinColumnList& columns) {
    ResizeForLine(columns, 2);
    TavrinColumnChange(columns, 0, 0, line, static_cast<uint32_t>(kBlobDataKeywordLength));
    TavrinColumnChange(columns, 1, 0, line + kBlobDataPrefixLength,
                       static_cast<uint32_t>(length - kBlobDataPrefixLength));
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
