#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "Base64Blocks.h"
#include <tavrinscript/TextServices.h>

namespace {

using namespace std::string_literals;

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
    // The s suffix keeps NUL bytes in the data, where a plain literal would end at the first one.
    // FB FF BF splits into the sextets 62 63 62 63, which reaches the last two characters, + and
    // /.
    const struct {
        std::string data;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\0"s, "AA=="},
        {"a\0b\0"s, "YQBiAA=="},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.data.data(), static_cast<int>(c.data.size())), c.text);
        const std::string decoded = Base64Decode(c.text);
        EXPECT_EQ(decoded.size(), c.data.size()) << c.text;
        EXPECT_EQ(decoded, c.data) << c.text;
    }
}

TEST(Base64, LongDataIsOneLine) {
    std::string data;
    // The step of 7 is odd, so the data runs through all 256 byte values.
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7));
    const std::string text = Base64Encode(data.data(), static_cast<int>(data.size()));
    // 3000 bytes are 1000 groups of three, which give 4000 characters without padding. A line
    // break anywhere would make the text longer.
    EXPECT_EQ(text.size(), 4000u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64Decode(text), data);
}

TEST(Base64, NoDataGivesNoText) {
    // Null data with a positive length and real data with a negative length both count as no data.
    EXPECT_EQ(Base64Encode(nullptr, 5), "");
    EXPECT_EQ(Base64Encode("abc", -1), "");
}

// Text that is not clean Base64 never fails: foreign bytes are skipped, the
// first '=' ends the data, and a lone trailing sextet carries no byte.
TEST(Base64, DecodesWhatItCanOfGarbage) {
    // An incomplete last group still gives its whole bytes: Zm8 holds 18 bits, which make the two
    // bytes of fo and leave two bits to drop.
    const struct {
        std::string text;
        std::string data;
    } cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},
        {"Z\nm9vYmFy", "foobar"},  // groups need not start where the text does
        {" Z m 9 v ", "foo"},
        {"Zg==Zm9v", "f"},
        {"=Zm9v", ""},
        {"Zm9vY", "foo"},
        {"!!!###", ""},
        {"\xFF\x80\x00Zm8"s, "fo"},
        {"-_-_", ""},  // the URL-safe alphabet is not ours
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.data) << c.text;
}

TEST(TrimString, LineEndModeRemovesOnlyTheFinalCR) {
    const struct {
        const char* text;
        TRIM_MODE mode;
        std::string expected;
    } cases[] = {
        {"a,b\r", TRIM_MODE_LINE_END, "a,b"},
        {"a,b", TRIM_MODE_LINE_END, "a,b"},
        {"\r", TRIM_MODE_LINE_END, ""},
        {"", TRIM_MODE_LINE_END, ""},
        {"a\r\r", TRIM_MODE_LINE_END, "a\r"},
        {" a b \r", TRIM_MODE_LINE_END, " a b "},
        {"\ta\t", TRIM_MODE_LINE_END, "\ta\t"},
        {"a\rb", TRIM_MODE_LINE_END, "a\rb"},
        {"a\n", TRIM_MODE_LINE_END, "a\n"},
        {"a\r", TRIM_MODE_BOTH, "a"},
        {"a\r", TRIM_MODE_NONE, "a\r"},
        {nullptr, TRIM_MODE_LINE_END, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimString(c.text, c.mode), c.expected) << (c.text ? c.text : "(null)");
        if (c.text != nullptr) {
            EXPECT_EQ(tavrin::TrimmedLength(c.text, std::strlen(c.text), c.mode), c.expected.size()) << c.text;
        }
    }
    // Counted text keeps its NULs; only a CR at the very end goes.
    EXPECT_EQ(tavrin::TrimmedLength("a\r\0\r", 4, TRIM_MODE_LINE_END), 3u);
    EXPECT_EQ(tavrin::TrimmedLength("a\r\0", 3, TRIM_MODE_LINE_END), 3u);
}

}  // namespace

// The block-wise paths against a byte-wise reading of the same rules, on
// texts that mix runs of the alphabet with padding, junk and high bytes at
// every offset.
namespace {

// Collects six bits per alphabet character and writes three bytes for every four of them. It stops
// at the first '=' and skips other foreign bytes. sextetCount returns how many characters counted
// as data, which ReferenceWellFormed needs to notice skipped ones.
std::string ReferenceDecode(const std::string& text, size_t& sextetCount) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t group = 0;
    int sextets = 0;
    sextetCount = 0;
    for (const char c : text) {
        if (c == '=') break;
        const size_t value = alphabet.find(c);
        if (c == '\0' || value == std::string::npos) continue;
        ++sextetCount;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++sextets == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            sextets = 0;
        }
    }
    // Two sextets hold 12 bits, one byte and four spare bits. For Zg the group is 25 * 64 + 32 =
    // 1632, and 1632 >> 4 is 102, the letter f. Three sextets hold two bytes and two spare bits; a
    // single one is too short and is dropped.
    if (sextets == 2) out.push_back(static_cast<char>(group >> 4));
    if (sextets == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

// Expects the count that ReferenceDecode made for the same text. Both look only at what precedes
// the first '=', so the count equals the body size exactly when nothing was skipped.
bool ReferenceWellFormed(const std::string& text, size_t sextetsBeforePadding) {
    const size_t firstPad = text.find('=');
    const std::string body = text.substr(0, firstPad);
    if (sextetsBeforePadding != body.size()) return false;  // junk in the body
    const std::string padding = firstPad == std::string::npos ? "" : text.substr(firstPad);
    if (padding.find_first_not_of('=') != std::string::npos || padding.size() > 2) return false;
    // One character over a multiple of four carries six bits, too few for a byte.
    if (body.size() % 4 == 1) return false;
    // Padding may be left out, but if present it must fill the last group: Zg and Zg== pass, while
    // Zg= has three characters and fails.
    return padding.empty() || text.size() % 4 == 0;
}

}  // namespace

TEST(Base64, BlockwiseDecodingMatchesTheByteWiseRules) {
    std::mt19937 random(12345);
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string odd = std::string("=!\0 \x80\xff-_@[`{", 13);
    for (int round = 0; round < 20000; ++round) {
        // Long enough for several blocks of the widest instruction set.
        std::string text(random() % 300, 'A');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        // Most texts stay clean; the rest get a few odd bytes anywhere, or
        // padding at the end.
        const unsigned kind = random() % 4;
        if (kind == 1 && !text.empty()) {
            for (unsigned n = random() % 3 + 1; n > 0; --n) text[random() % text.size()] = odd[random() % odd.size()];
        } else if (kind == 2) {
            text.append(random() % 3, '=');
        }
        size_t sextets = 0;
        const std::string expected = ReferenceDecode(text, sextets);
        ASSERT_EQ(tavrin::Base64DecodedSize(text.data(), text.size()), expected.size()) << text;
        std::string out(expected.size(), '\0');
        ASSERT_EQ(tavrin::Base64DecodeInto(text.data(), text.size(), reinterpret_cast<unsigned char*>(out.data())),
                  expected.size()) << text;
        ASSERT_EQ(out, expected) << text;
        ASSERT_EQ(tavrin::Base64IsWellFormed(text.data(), text.size()) != 0, ReferenceWellFormed(text, sextets)) << text;
    }
}

// Each instruction set's loops take exactly the leading whole blocks that
// their rule allows, and decode them as the byte-wise rules do.
TEST(Base64, EveryBlockSetTakesTheSameBlocks) {
    size_t count = 0;
    const tavrin::CBase64Blocks* const* sets = tavrin::Base64BlockSets(count);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(sets[count - 1]->blockSize, 4u);
    EXPECT_EQ(&tavrin::Base64FastestBlocks(), sets[0]);
    std::mt19937 random(4242);
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Bytes around the alphabet's edges, padding, NUL and high bytes.
    static const char kOdd[] = "=!\0 \x80\xff-_@[`{*,.:;?\x7f";
    const std::string odd(kOdd, sizeof kOdd - 1);
    for (size_t s = 0; s < count; ++s) {
        const tavrin::CBase64Blocks& set = *sets[s];
        for (int round = 0; round < 5000; ++round) {
            std::string text(random() % 400, 'A');
            for (char& c : text) c = alphabet[random() % alphabet.size()];
            if (round % 2 == 1 && !text.empty()) text[random() % text.size()] = odd[random() % odd.size()];
            const auto* in = reinterpret_cast<const unsigned char*>(text.data());
            const size_t firstForeign = text.find_first_not_of(alphabet);
            const size_t cleanChars = firstForeign == std::string::npos ? text.size() : firstForeign;
            const size_t firstPad = std::min(text.find('='), text.size());
            const size_t clean = cleanChars / set.blockSize * set.blockSize;
            EXPECT_EQ(set.clean(in, text.size()), clean) << set.name << " " << text;

            std::string out(text.size(), '\x55');
            const size_t taken = set.decode(in, text.size(), reinterpret_cast<unsigned char*>(out.data()));
            ASSERT_EQ(taken, clean) << set.name << " " << text;
            size_t ignored = 0;
            const std::string expected = ReferenceDecode(text.substr(0, taken), ignored);
            EXPECT_EQ(out.substr(0, expected.size()), expected) << set.name << " " << text;
            // Nothing written past the decoded bytes.
            EXPECT_EQ(out.find_first_not_of('\x55', expected.size()), std::string::npos) << set.name;

            size_t sextets = 7;
            const size_t counted = set.count(in, text.size(), sextets);
            EXPECT_EQ(counted, firstPad / set.blockSize * set.blockSize) << set.name << " " << text;
            size_t reference = 0;
            for (size_t i = 0; i < counted; ++i) reference += alphabet.find(text[i]) != std::string::npos;
            EXPECT_EQ(sextets, 7 + reference) << set.name << " " << text;
        }
    }
}
