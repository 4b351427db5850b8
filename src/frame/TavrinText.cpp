// Code page 932 to UTF-8 through the C library's iconv.
#include <tavrinscript/TavrinText.h>

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "TavrinMessages.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

class CIconv {
public:
    CIconv() : m_handle(iconv_open("UTF-8", "CP932")) {}
    ~CIconv() {
        if (IsOpen()) iconv_close(m_handle);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_handle; }

private:
    iconv_t m_handle;
};

}  // namespace

std::string TavrinCp932ToUtf8(const std::string& text) {
    std::string out;
    CIconv converter;
    if (!converter.IsOpen()) {
        // Without the converter only ASCII can be trusted.
        for (const char c : text) {
            if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
            else out += kReplacement;
        }
        return out;
    }
    // One code page 932 byte never gives more than three UTF-8 bytes.
    std::string buffer(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());  // iconv does not write through it
    size_t inLeft = text.size();
    while (inLeft != 0) {
        char* o = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(converter.Get(), &in, &inLeft, &o, &outLeft);
        out.append(buffer.data(), static_cast<size_t>(o - buffer.data()));
        if (result != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a lead byte cut off at the end): the byte is not
        // valid code page 932; replace it and go on with the next one.
        out += kReplacement;
        ++in;
        --inLeft;
        iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::string TavrinMessageInEnglish(const std::string& message) {
    const std::string_view text(message);
    // The longest fixed text that fits the message wins, so that a shorter
    // text that happens to start a longer one does not take its messages.
    const TavrinMessage::CEnglishText* best = nullptr;
    size_t bestFixedLength = 0;
    std::string_view inserted;  // what stands for "%s", or what follows the text
    for (size_t i = 0; i < TavrinMessage::kEnglishTextCount; ++i) {
        const TavrinMessage::CEnglishText& entry = TavrinMessage::kEnglishTexts[i];
        const std::string_view fixed(entry.fixed);
        if (fixed.size() <= bestFixedLength) continue;
        const size_t hole = fixed.find("%s");
        if (hole == std::string_view::npos) {
            if (text.substr(0, fixed.size()) != fixed) continue;
            inserted = text.substr(fixed.size());
        } else {
            // A formatted message: the text before "%s" starts it, the text
            // after ends it, whatever was put in between.
            const std::string_view before = fixed.substr(0, hole);
            const std::string_view after = fixed.substr(hole + 2);
            if (text.size() < before.size() + after.size() ||
                text.substr(0, before.size()) != before ||
                text.substr(text.size() - after.size()) != after) {
                continue;
            }
            inserted = text.substr(before.size(), text.size() - before.size() - after.size());
        }
        best = &entry;
        bestFixedLength = fixed.size();
    }
    if (!best) return message;
    const std::string_view english(best->english);
    const size_t hole = english.find("%s");
    if (hole == std::string_view::npos) return std::string(english).append(inserted);
    return std::string(english.substr(0, hole)).append(inserted).append(english.substr(hole + 2));
}
