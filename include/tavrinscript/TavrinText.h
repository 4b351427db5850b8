// Text conversion for hosts on UTF-8 systems: the library's messages are
// code page 932 bytes.
#pragma once

#include <string>

#include <tavrinscript/TavrinExport.h>

// Converts code page 932 text to UTF-8. Bytes that are not valid code page
// 932 become U+FFFD; the conversion never fails.
TAVRIN_API std::string TavrinCp932ToUtf8(const std::string& text);

// The English text of an error record's message: a fixed message of the
// catalogue, one followed by more text (": name", a file name) or one
// formatted from a "%s" pattern, gets the English text with the same
// additions; any other message (a file error's text, the messages that are
// English already) comes back unchanged. The bytes added stay as they were,
// so the result converts with TavrinCp932ToUtf8 like the message itself.
TAVRIN_API std::string TavrinMessageInEnglish(const std::string& message);
