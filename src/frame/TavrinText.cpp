// Code page 932 to UTF-8 through the C library's iconv.
#include "TavrinText.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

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
