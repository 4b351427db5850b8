// Feeds arbitrary bytes to the platform services that read outside data:
// Base64 decoding, code page 932 conversion, the codec, trimming and the
// cipher's refusal of records that were never sealed. Any crash, sanitizer
// report or broken round trip is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base64Blocks.h"
#include <tavrinscript/Cipher.h>
#include <tavrinscript/Codec.h>
#include <tavrinscript/TavrinText.h>
#include <tavrinscript/TextServices.h>

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Every instruction set's Base64 loops take the blocks that the byte-wise
// ones would take within their own block size, with the same bytes.
void CheckBase64BlockSets(const unsigned char* text, size_t size) {
    size_t count = 0;
    const tavrin::CBase64Blocks* const* sets = tavrin::Base64BlockSets(count);
    const tavrin::CBase64Blocks& byteWise = *sets[count - 1];
    std::vector<unsigned char> expected(size / 4 * 3), out(size / 4 * 3);
    const size_t clean = byteWise.decode(text, size, expected.data());
    Require(byteWise.clean(text, size) == clean);
    for (size_t s = 0; s < count; ++s) {
        const tavrin::CBase64Blocks& set = *sets[s];
        const size_t blocks = clean / set.blockSize * set.blockSize;
        Require(set.clean(text, size) == blocks);
        Require(set.decode(text, size, out.data()) == blocks);
        Require(std::equal(out.begin(), out.begin() + blocks / 4 * 3, expected.begin()));
        size_t sextets = 0;
        const size_t counted = set.count(text, size, sextets);
        Require(counted % set.blockSize == 0 && counted <= size);
        size_t reference = 0;
        for (size_t i = 0; i < counted; ++i) {
            Require(text[i] != '=');
            reference += tavrin::kBase64Sextets[text[i]] != tavrin::kNotBase64;
        }
        Require(sextets == reference);
        Require(counted + set.blockSize > size || std::count(text + counted, text + counted + set.blockSize, '=') > 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string decoded = Base64Decode(text);
    Require(decoded.size() <= size / 4 * 3 + 2);
    Require(Base64Decode(Base64Encode(decoded.data(), static_cast<int>(decoded.size()))) == decoded);
    Require(tavrin::Base64DecodedSize(text.data(), size) == decoded.size());
    CheckBase64BlockSets(data, size);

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
