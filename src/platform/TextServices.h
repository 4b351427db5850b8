// Base64 and line trimming.
#pragma once

#include <cstddef>
#include <string>

#include "TavrinExport.h"

// RFC 4648 standard alphabet with padding, on one line. Null data or a
// length of 0 or less gives the empty text.
TAVRIN_API std::string Base64Encode(const void* data, int length);
// Decodes text; bytes outside the alphabet are skipped and decoding stops at
// the first '='. Never fails: a text that is not Base64 gives what could be
// decoded. The result's length counts any NUL bytes.
TAVRIN_API std::string Base64Decode(const std::string& text);

enum TRIM_MODE {
    TRIM_MODE_NONE = 0,
    TRIM_MODE_BOTH = 1,       // reserved; treated like TRIM_MODE_LINE_END
    TRIM_MODE_LINE_END = 2,   // removes the one CR that ended a text line
};

// Mode 2 removes one final CR and nothing else: values at the ends of a line
// keep their blanks, so a round trip through a text line loses nothing.
TAVRIN_API std::string TrimString(const char* text, TRIM_MODE mode);
// The same rule for length counted bytes (NULs included): how many of them
// the trimmed text keeps.
TAVRIN_API size_t TrimmedLength(const char* text, size_t length, TRIM_MODE mode);
