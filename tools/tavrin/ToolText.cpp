#include "ToolText.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Commands.h"

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates fail too:
    // ED A0 80 decodes to 0xD800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string Format(const char* pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    const std::string_view text(pattern);
    auto value = values.begin();
    size_t i = 0;
    while (i < text.size()) {
        // Only the pattern is scanned, so a "{}" inside a value is copied as it stands. Once the
        // values run out, a further "{}" stays in the text; surplus values are dropped.
        if (text.compare(i, 2, "{}") == 0 && value != values.end()) {
            out += *value++;
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool WantJapaneseMessages() {
    // The first of these that is set and not empty names the locale of
    // messages, as the C library takes them.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable with a value settles it: LC_ALL=C with LANG=ja_JP.UTF-8 gives false.
        if (value && *value) return std::string_view(value).substr(0, 2) == "ja";
    }
    return false;
}

std::string DescribeRecord(const tavrin::CErrorRecord& record) {
    static const bool japanese = WantJapaneseMessages();
    // The English texts are ASCII: what follows them (a table name, the
    // database's text) came from this system and is UTF-8 already when it
    // reads as UTF-8.
    const std::string english = japanese ? std::string() : TavrinMessageInEnglish(record.message);
    std::string text = !japanese && IsUtf8(english)
                           ? english
                           : TavrinCp932ToUtf8(japanese ? record.message : english);
    if (record.hasDetail && !record.detail.empty()) text += " [" + record.detail + "]";
    return text;
}

std::string JsonQuote(std::string_view bytes) {
    std::string out = "\"";
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        const size_t length = Utf8SequenceLength(bytes, i);
        // Skipping a single byte lets the next one start a fresh sequence: E3 81 followed by "A"
        // gives two replacement characters, then "A".
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(bytes.substr(i, length));
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
        i += length;
    }
    return out + "\"";
}

namespace {

// The one escape of text for a terminal: control bytes as \xNN, invalid
// UTF-8 as U+FFFD. With keepLineBreaks an LF (or CR LF) stays a line break,
// the line after it indented by two spaces in place of the tabs and spaces
// it began with, and the line breaks at the end are dropped.
std::string EscapeForTerminal(std::string_view bytes, bool keepLineBreaks) {
    if (keepLineBreaks) {
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
    }
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        const size_t length = Utf8SequenceLength(bytes, i);
        const bool lineBreak = keepLineBreaks && (byte == '\n' || (byte == '\r' && i + 1 < bytes.size() &&
                                                                   bytes[i + 1] == '\n'));
        if (lineBreak) {
            i += byte == '\r' ? 2 : 1;
            while (i < bytes.size() && (bytes[i] == '\t' || bytes[i] == ' ')) ++i;
            out += "\n  ";
        } else if (length == 0) {
            out += kReplacement;
            ++i;
        } else if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace

std::string DisplayText(std::string_view bytes) { return EscapeForTerminal(bytes, false); }

std::string MessageText(std::string_view bytes) { return EscapeForTerminal(bytes, true); }

size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the table: two back, one back, this one.
    std::vector<size_t> twoBack(b.size() + 1), oneBack(b.size() + 1), row(b.size() + 1);
    for (size_t k = 0; k <= b.size(); ++k) oneBack[k] = k;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t k = 1; k <= b.size(); ++k) {
            row[k] = std::min({oneBack[k] + 1, row[k - 1] + 1,
                               oneBack[k - 1] + (a[i - 1] == b[k - 1] ? 0 : 1)});
            if (i > 1 && k > 1 && a[i - 1] == b[k - 2] && a[i - 2] == b[k - 1]) {
                row[k] = std::min(row[k], twoBack[k - 2] + 1);
            }
        }
        std::swap(twoBack, oneBack);
        std::swap(oneBack, row);
    }
    return oneBack[b.size()];
}

bool IsNearMiss(std::string_view word, size_t distance) {
    return distance <= std::max<size_t>(1, std::min<size_t>(2, word.size() / 3));
}

std::string Counted(uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // TiB is the last unit, so larger counts keep growing in it: 5 PiB gives 5120.0 TiB.
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string FormatSeconds(double seconds) {
    char text[32];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    } else if (seconds < 3600.0) {
        // The fraction is cut, not rounded: 119.9 gives 1m59s.
        const long whole = static_cast<long>(seconds);
        std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
    } else {
        const long whole = static_cast<long>(seconds);
        // 3725 gives 1h02m: it holds 62 whole minutes, 2 of them past the hour.
        std::snprintf(text, sizeof text, "%ldh%02ldm", whole / 3600, (whole / 60) % 60);
    }
    return text;
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "tavrin: %s\n", MessageText(message).c_str());
}

void PrintWarning(const std::string& where, const std::string& message) {
    std::fprintf(stderr, "%s\n", MessageText(Format(ToolText::kWarning, {where, message})).c_str());
}

void PrintNote(const std::string& message) { std::fprintf(stderr, "%s\n", MessageText(message).c_str()); }

void EndForClosedOutput() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);  // not reached
}

int FinishStandardOutput(int status) {
    // An earlier write may have failed already (the error flag stays set);
    // errno then no longer tells why, unless the flush fails again.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int flushError = errno;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    const int closeError = errno;
    // A command that failed has said why already.
    if ((flushed && closed) || status != kExitOk) return status;
    const int why = !flushed ? flushError : closeError;
    if (why == EPIPE) EndForClosedOutput();
    PrintError(Format(ToolText::kStdoutFailed, {why != 0 ? std::strerror(why) : "write error"}));
    return status == kExitOk ? kExitFailed : status;
}
