// Text conversion for hosts on UTF-8 systems: the library's messages are
// code page 932 bytes.
#pragma once

#include <string>

#include "TavrinExport.h"

// Converts code page 932 text to UTF-8. Bytes that are not valid code page
// 932 become U+FFFD; the conversion never fails.
TAVRIN_API std::string TavrinCp932ToUtf8(const std::string& text);
