#include "ScriptFormat.h"

#include <algorithm>
#include <cstring>

#include <tavrinscript/Cipher.h>
#include <tavrinscript/Codec.h>
#include "TavrinColumnBuffer.h"
#include <tavrinscript/TextServices.h>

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

// What a value's bytes hold, found in one pass, eight bytes at a time.
struct CSpecialBytes {
    bool quoted = false;   // a comma or a quote: the value is quoted
    bool lineEnd = false;  // an LF or a NUL, which a plain line cannot carry
};

CSpecialBytes FindSpecialBytes(const char* bytes, size_t length) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    // A byte of the result has its high bit set where word's byte is 0;
    // bytes above the first such byte may too, which the test for any
    // does not mind.
    const auto zeros = [](uint64_t word) { return (word - kOnes) & ~word & kHighs; };
    uint64_t quoted = 0;
    uint64_t lineEnd = 0;
    const auto test = [&](uint64_t word) {
        quoted |= zeros(word ^ (kOnes * ',')) | zeros(word ^ (kOnes * '"'));
        lineEnd |= zeros(word ^ (kOnes * '\n')) | zeros(word);
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        test(word);
    }
    if (i < length) test(tavrin::LastWord(bytes, length));
    return {quoted != 0, lineEnd != 0};
}

// Writes bytes between quotes, each quote doubled, at out; returns the end.
char* WriteQuoted(char* out, const char* bytes, size_t length) {
    *out++ = '"';
    const char* end = bytes + length;
    while (bytes < end) {
        const char* quote = static_cast<const char*>(std::memchr(bytes, '"', static_cast<size_t>(end - bytes)));
        const char* upTo = quote ? quote + 1 : end;
        std::memcpy(out, bytes, static_cast<size_t>(upTo - bytes));
        out += upTo - bytes;
        if (quote) *out++ = '"';
        bytes = upTo;
    }
    *out++ = '"';
    return out;
}

}  // namespace

uint32_t CipherBodySize(uint32_t lineLength) {
    uint32_t cipherSize = 0;
    // Null buffers and a default key and vector make this a pure size query; the answer arrives in
    // cipherSize.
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
            // The check above keeps lineLength within 32767, so the cast loses nothing.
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
        // Starts at 32767 - 2 - 16 = 32749, the limit if the cipher added nothing, and steps down
        // until the whole record fits. Type 2 stands for both cipher forms, which RecordSize
        // treats alike.
        size_t length = kMaxRecordSize - kLengthFieldSize - kVectorSize;
        while (length > 0 && RecordSize(TAVRIN_ENCRYPTION_AES_2, length) > kMaxRecordSize) --length;
        return length;
    }();
    return cipherMax;
}

size_t MaxBlobPieceSize(TAVRIN_ENCRYPTION_TYPE type) {
    // In form 0 room is 32765 - 9 = 32756, giving 24567 bytes, whose Base64 text fills it exactly;
    // form 1 gets 16377.
    const size_t room = MaxLineLength(type) - kBlobDataPrefixLength;
    if (RecordForm(type) == TAVRIN_ENCRYPTION_CODEC) return (room - 2) / 2;  // two quotes, each byte doubled
    return room / 4 * 3;  // four Base64 characters for every three bytes
}

void EncodeCodecBody(unsigned char* bytes, size_t length, const std::string& version) {
    const CCodec codec;
    if (IsPerByteCodecVersion(version)) {
        codec.EncodeBytes(bytes, length);
    } else {
        codec.EncodeBuffer(bytes, length);
    }
}

void DecodeCodecBody(const unsigned char* body, unsigned char* line, size_t length, const std::string& version) {
    const CCodec codec;
    if (IsPerByteCodecVersion(version)) {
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
        // The length test comes first, so the byte after the marker is read only when it exists.
        return bytes[kNullMarkerLength] == '\0' && std::memcmp(bytes, kNullMarker, kNullMarkerLength) == 0;
    }
    return false;
}

bool IsNullText(const char* raw, size_t length) {
    if (length == 0) return true;
    // Most values are not NULL: their first byte says so without a call.
    return raw[0] == kNullMarker[0] && IsNullMarkerPrefix(raw, length);
}

bool CombineCSV(std::string& line, const CTavrinColumnList& columns, bool quoteEmpty) {
    // Room for the most the columns may take (every byte a doubled quote),
    // so that they are written without a check per piece.
    const int count = columns.GetSize();
    size_t most = 0;
    for (int i = 0; i < count; ++i) {
        most += IsNullColumn(columns[i]) ? kNullMarkerLength + 1 : 2 * static_cast<size_t>(columns[i].length) + 3;
    }
    const size_t start = line.size();
    line.resize(start + most);
    char* const begin = line.data();
    char* out = begin + start;
    bool lineEnd = false;
    for (int i = 0; i < count; ++i) {
        if (i > 0) *out++ = ',';
        const CTavrinColumnData& column = columns[i];
        if (IsNullColumn(column)) {
            out = std::copy_n(kNullMarker, kNullMarkerLength, out);
            continue;
        }
        if (column.length == 0) {
            if (quoteEmpty) out = std::copy_n("\"\"", 2, out);  // else an empty value is written as nothing
            continue;
        }
        const CSpecialBytes found = FindSpecialBytes(column.data, column.length);
        lineEnd = lineEnd || found.lineEnd;
        if (found.quoted || (column.data[0] == kNullMarker[0] && IsNullMarkerPrefix(column.data, column.length))) {
            out = WriteQuoted(out, column.data, column.length);
        } else {
            std::memcpy(out, column.data, column.length);
            out += column.length;
        }
    }
    line.resize(static_cast<size_t>(out - begin));
    return lineEnd;
}

bool HoldsLineEndOrNul(const char* bytes, size_t length) {
    return tavrin::HoldsEitherByte(bytes, length, '\n', '\0');
}

// Reads eight bytes unchecked; IsBlobDataLine tests the length before calling.
bool IsBlobDataKeyword(const char* bytes) { return EqualNoCase(bytes, kBlobDataKeyword, kBlobDataKeywordLength); }

void DivideBlobDataLine(const char* line, size_t length, CTavrinColumnList& columns) {
    const char* text = line + kBlobDataPrefixLength;
    const size_t textLength = length - kBlobDataPrefixLength;
    TavrinColumnSetCount(columns, 2);
    std::memcpy(TavrinColumnBuffer(columns, 0, static_cast<uint32_t>(kBlobDataKeywordLength)), line,
                kBlobDataKeywordLength);
    // The marker the writer leaves for a NULL piece is no Base64 text.
    if (IsNullMarkerPrefix(text, textLength)) {
        TavrinColumnSetNull(columns, 1);
        return;
    }
    const size_t size = tavrin::Base64DecodedSize(text, textLength);
    char* out = TavrinColumnBuffer(columns, 1, static_cast<uint32_t>(size));
    tavrin::Base64DecodeInto(text, textLength, reinterpret_cast<unsigned char*>(out));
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
    // Most lists fail at the first byte, before the keyword's length is sought.
    return keyword.length >= kBlobDataKeywordLength && (keyword.data[0] | 0x20) == 'b' &&
           strnlen(keyword.data, keyword.length) == kBlobDataKeywordLength &&
           EqualNoCase(keyword.data, kBlobDataKeyword, kBlobDataKeywordLength);
}

// The second column is not read here: base64 must already hold its encoded text. Base64 has no
// commas or quotes, so nothing needs quoting.
void CombineBlobDataLine(std::string& line, const CTavrinColumnList& columns, const std::string& base64) {
    line.append(columns[0].data, columns[0].length);
    line.push_back(',');
    line.append(base64);
}

}  // namespace TavrinFormat
