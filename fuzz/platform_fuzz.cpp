// Feeds arbitrary bytes to the platform services that read outside data:
// Base64 decoding, code page 932 conversion, the codec, trimming and the
// cipher's refusal of records that were never sealed. Any crash, sanitizer
// report or broken round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Cipher.h"
#include "Codec.h"
#include "TavrinText.h"
#include "TextServices.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string decoded = Base64Decode(text);
    Require(decoded.size() <= size / 4 * 3 + 2);
    Require(Base64Decode(Base64Encode(decoded.data(), static_cast<int>(decoded.size()))) == decoded);

    Require(TavrinCp932ToUtf8(text).empty() == text.empty());

    std::string coded = text;
    CCodec().EncodeString(&coded);
    Require(coded.size() == text.size());
    CCodec().DecodeString(&coded);
    Require(coded == text);

    const std::string line = TrimString(text.c_str(), TRIM_MODE_LINE_END);
    Require(line.size() <= text.size());

    static const unsigned char material[16] = {7, 7, 7};
    static const CEncryptionKey key(material, sizeof(material));
    CInitialVector vector;
    if (size >= CInitialVector::kSize) vector.Copy(data);
    std::vector<unsigned char> output(size + 17);
    uint32_t length = 0;
    Require(KeyDecrypt(data, static_cast<uint32_t>(size), key, vector, output.data(), length) == 0);
    Require(length == 0);
    return 0;
}
