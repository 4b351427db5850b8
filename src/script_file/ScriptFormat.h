// The script file format, defined once for the reader and the writer: record
// framing of the four record forms, the CSV syntax in both directions, the
// NULL marker, BLOB data lines and the size limits.
//
// A script file is a sequence of records with no file header and nothing
// between records:
//   form 0 (plain):  line bytes, CR, LF
//   form 1 (codec):  N (2 bytes LE), N codec-encoded line bytes
//   form 2, 3:       N (2 bytes LE), 16 encoded vector bytes, N - 16 bytes of
//                    ciphertext (cipher output for the line under that vector)
// The record form can change inside a file; the caller says which form a
// record has. A record's start position is the offset of its first byte.
//
// Forms 2 and 3 come in two generations, which the framing does not tell
// apart (the tags do):
//   bound (every file the writer writes): each record's tag also covers 17
//     associated bytes, not stored: the record type (2 or 3), then the 16
//     bytes of the file just before the record (the bytes before offset 0
//     count as zeros; after a cipher record they are its tag). A record
//     therefore opens only where its writer put it: in a file of its type,
//     right after the bytes it followed there. Removing, repeating,
//     reordering or splicing records (also from another file with the same
//     key) breaks the chain at the record that follows the change (plain
//     lines that a host writes between cipher records are covered only
//     through those 16 bytes). The writer's Close ends the file with an end
//     record: a bound record whose line is empty (N = 32: the vector and
//     the tag). Nothing follows it; a bound file without it has lost its
//     end.
//   unbound (files of earlier writers): no associated bytes and no end
//     record; such files read as before, but their records can be moved
//     without a trace, and the reader says so (GetRecordBinding).
// The reader takes the generation from the first cipher record it opens:
// bound to its own type, bound to the other cipher type (refused, naming
// that type), or unbound; every later record must open the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tavrinscript/Cipher.h>
#include "ScriptSplit.h"
#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinEncryptionType.h>
#include "TavrinMessages.h"

namespace TavrinFormat {

inline constexpr size_t kLengthFieldSize = 2;   // N of forms 1-3: unsigned 16-bit, little-endian
inline constexpr size_t kVectorSize = 16;       // encoded initial vector opening a form 2/3 body
inline constexpr size_t kLineEndSize = 2;       // CR LF ending a form 0 record
inline constexpr size_t kMaxBodySize = 65535;   // largest N a length field holds (the reader accepts all)
inline constexpr size_t kMaxRecordSize = 32767; // the writer's limit per record, length field or CR LF included
inline constexpr size_t kMaxTextLineLength = 65535;  // the reader's limit for a form 0 line after trimming
inline constexpr uint32_t kNoPosition = 0xFFFFFFFF;  // never a record start; files end below it

// The associated bytes of a bound cipher record: its type, then the chain
// (the 16 file bytes before it). An end record carries an empty line.
inline constexpr size_t kChainSize = 16;
inline constexpr size_t kBindingSize = 1 + kChainSize;
inline constexpr size_t kEndRecordBodySize = kVectorSize + tavrin::kCipherTagSize;
static_assert(kChainSize == tavrin::kCipherTagSize, "a record's chain after a cipher record is that record's tag");
// binding := the associated bytes of a record of type after chain.
inline void MakeBinding(TAVRIN_ENCRYPTION_TYPE type, const unsigned char* chain, unsigned char* binding) {
    binding[0] = static_cast<unsigned char>(type);
    std::memcpy(binding + 1, chain, kChainSize);
}
// Moves chain (the last kChainSize bytes of the file) past size written bytes.
inline void AdvanceChain(unsigned char* chain, const void* written, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(written);
    if (size >= kChainSize) {
        std::memcpy(chain, bytes + size - kChainSize, kChainSize);
    } else {
        std::memmove(chain, chain + size, kChainSize - size);
        std::memcpy(chain + kChainSize - size, bytes, size);
    }
}

inline constexpr char kNullMarker[] = "<NULL>";    // a NULL column, written unquoted
inline constexpr size_t kNullMarkerLength = 6;
// A form 0 file may open with the UTF-8 byte order mark, which is no part of
// its first line (an editor's addition).
inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
inline constexpr size_t kByteOrderMarkLength = 3;
inline bool StartsWithByteOrderMark(const char* bytes, size_t length) {
    return length >= kByteOrderMarkLength && std::memcmp(bytes, kByteOrderMark, kByteOrderMarkLength) == 0;
}
inline constexpr char kBlobDataKeyword[] = "BLOBData";  // first column of a BLOB data line
inline constexpr size_t kBlobDataKeywordLength = 8;
inline constexpr size_t kBlobDataPrefixLength = 9;      // the keyword and one comma

// The form a record of the given type is framed in: any value other than
// 1, 2 and 3 is form 0.
inline TAVRIN_ENCRYPTION_TYPE RecordForm(TAVRIN_ENCRYPTION_TYPE type) {
    switch (type) {
        case TAVRIN_ENCRYPTION_CODEC:
        case TAVRIN_ENCRYPTION_AES_2:
        case TAVRIN_ENCRYPTION_AES_3:
            return type;
        default:
            return TAVRIN_ENCRYPTION_NONE;
    }
}
inline bool IsCipherForm(TAVRIN_ENCRYPTION_TYPE type) {
    return type == TAVRIN_ENCRYPTION_AES_2 || type == TAVRIN_ENCRYPTION_AES_3;
}
// The message refusing key for records of type (types 2 and 3 need key
// material, every other type an empty key); null when the key fits.
inline const char* KeyRuleViolation(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key) {
    if (IsCipherForm(type)) return key.HasKey() ? nullptr : TavrinMessage::kKeyMissing;
    return key.HasKey() ? TavrinMessage::kKeyNotAllowed : nullptr;
}

// Little-endian length field at bytes.
inline uint16_t LoadLength(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline void StoreLength(unsigned char* bytes, uint16_t length) {
    bytes[0] = static_cast<unsigned char>(length & 0xFF);
    bytes[1] = static_cast<unsigned char>(length >> 8);
}

// N of a form 2/3 record carrying a line of lineLength bytes: the vector and
// the ciphertext size that the cipher reports for that length.
uint32_t CipherBodySize(uint32_t lineLength);
// Size of the whole record (length field or CR LF included) that carries a
// line of lineLength bytes in the form of type.
size_t RecordSize(TAVRIN_ENCRYPTION_TYPE type, size_t lineLength);
// The longest line whose record the writer accepts in the form of type.
size_t MaxLineLength(TAVRIN_ENCRYPTION_TYPE type);
// The most BLOB data bytes one BLOB data line carries in the form of type,
// whatever the bytes: Base64 in forms 0, 2 and 3; in form 1 the raw bytes,
// quoted, with every byte counted as a doubled quote.
size_t MaxBlobPieceSize(TAVRIN_ENCRYPTION_TYPE type);

// True for the version whose codec maps each byte by itself, whatever its
// position: exactly "1". Its records may be decoded many at a time, their
// length fields with them.
inline bool IsPerByteCodecVersion(const std::string& version) { return version == "1"; }
// The codec transform of a form 1 body: per byte under that version, else
// over the whole body as one string. Encoding works in place;
// decoding writes the line of length bytes of body to line.
void EncodeCodecBody(unsigned char* bytes, size_t length, const std::string& version);
void DecodeCodecBody(const unsigned char* body, unsigned char* line, size_t length, const std::string& version);
// The 16 vector bytes of a form 2/3 body pass through the per-byte codec.
void EncodeVector(const unsigned char* plain, unsigned char* encoded);
void DecodeVector(const unsigned char* encoded, unsigned char* plain);

// A column counts as NULL when its null flag is set or it has no buffer.
inline bool IsNullColumn(const CTavrinColumnData& column) {
    return column.nullFlag != 0 || column.data == nullptr;
}
// True for the one to six first bytes of the marker, and for the marker
// followed by one NUL byte.
bool IsNullMarkerPrefix(const char* bytes, size_t length);
// True when a column's raw text (as it stands in the line, quotes included)
// means NULL: it does not start with a quote and is empty or a marker prefix.
bool IsNullText(const char* raw, size_t length);

// Appends the CSV form of columns to line: NULL as the marker, an empty value
// as nothing (or, with quoteEmpty, as two quotes, which read back as an
// empty value instead of NULL), a value quoted (quotes doubled) when it holds
// a comma or a quote or is a marker prefix, commas between columns. Returns
// whether a value holds an LF or a NUL (HoldsLineEndOrNul); what it adds to
// the values holds neither.
bool CombineCSV(std::string& line, const CTavrinColumnList& columns, bool quoteEmpty = false);
// True when length bytes hold an LF or a NUL: bytes that a form 0 line
// cannot carry (the reader ends the line at the LF and its text at the NUL).
// A form 0 line cannot end in a CR either: the reader trims it.
bool HoldsLineEndOrNul(const char* bytes, size_t length);
// Splits length bytes of line into columns, after freeing what columns held.
// A quote toggles quoting anywhere in a column; inside quotes a doubled quote
// is one quote. length is below 2^31. space is working storage the caller
// keeps between calls. The list's buffers are refilled in place where the
// new values fit. Returns true when the line ended inside a quoted value (a
// quote that was never closed took the rest of the line into its column).
bool DivideCSV(const char* line, size_t length, CTavrinColumnList& columns, CSplitSpace& space);

// Makes columns the first column of length bytes of line, as DivideCSV
// would make it, when that column holds no quote; false (columns unchanged)
// when it does, as a quote may hide the comma that ends it.
bool DivideUnquotedFirstColumn(const char* line, size_t length, CTavrinColumnList& columns);

// DivideCSV for a line followed by kSplitPadding readable bytes (their
// values do not matter), which spares it a copy of the line's last bytes.
inline constexpr size_t kSplitPadding = 64;
bool DivideCSVPadded(const char* line, size_t length, CTavrinColumnList& columns, CSplitSpace& space);

// True when a decoded line of the given type is a BLOB data line: not form 1,
// and its first nine bytes are the keyword and a comma, letters in any case.
// (Inline, for the reader asks it of every line; most fail at the comma.)
bool IsBlobDataKeyword(const char* bytes);  // the keyword's eight bytes, letters in any case
inline bool IsBlobDataLine(TAVRIN_ENCRYPTION_TYPE type, const char* line, size_t length) {
    return length >= kBlobDataPrefixLength && line[kBlobDataKeywordLength] == ',' &&
           RecordForm(type) != TAVRIN_ENCRYPTION_CODEC && IsBlobDataKeyword(line);
}
// Replaces columns with the two values of a BLOB data line: its first eight
// bytes as they stand and the Base64 decoding of the text after the comma,
// or NULL when that text is the NULL marker (or a prefix of it, as in CSV),
// which no Base64 text is.
void DivideBlobDataLine(const char* line, size_t length, CTavrinColumnList& columns);
// The same, with the second value the line's text after the comma, undecoded.
void DivideBlobDataLineRaw(const char* line, size_t length, CTavrinColumnList& columns);
// True when columns form a BLOB data list: at least two columns, the first
// two non-NULL, the first one's text (up to a NUL) the keyword in any case.
bool IsBlobDataList(const CTavrinColumnList& columns);
// Appends the BLOB data line of such a list: its first column's bytes, a
// comma and base64 (the second column's Base64 text, not empty).
void CombineBlobDataLine(std::string& line, const CTavrinColumnList& columns, const std::string& base64);

}  // namespace TavrinFormat
