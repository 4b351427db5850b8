#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tavrinscript/Codec.h>

namespace {

// Taking unsigned char lets values above 0x7F stand in the braces without a narrowing error, and
// the iterator pair keeps NUL bytes.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Stored codec records depend on these exact bytes; a change here breaks
// every file already written.
TEST(Codec, EncodeBytePinned) {
    const struct {
        unsigned char plain;
        unsigned char encoded;
    } cases[] = {{0x00, 0xB7}, {0x01, 0xB6}, {0x41, 0xC8}, {0x7F, 0x12}, {0x80, 0x01}, {0xFF, 0xA0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CCodec().EncodeByte(c.plain), c.encoded) << int{c.plain};
        EXPECT_EQ(CCodec().DecodeByte(c.encoded), c.plain) << int{c.plain};
    }
}

TEST(Codec, EncodeStringPinned) {
    std::string text("Section,Main\0\xFF", 14);
    CCodec().EncodeString(&text);
    // Position shows in these bytes: the letter i gives 0x0D at index 4 and 0x7D at index 10.
    EXPECT_EQ(text, Bytes({0x9D, 0x87, 0xC0, 0x47, 0x0D, 0x03, 0x8D, 0x1D, 0x43, 0xD1, 0x7D, 0x33,
                           0xA6, 0x0F}));
}

TEST(Codec, ByteMapIsABijection) {
    // 256 inputs without a repeated output use up the 256 possible values, so each encoded byte
    // has exactly one origin and decoding is unambiguous.
    std::vector<bool> seen(256, false);
    for (int value = 0; value < 256; ++value) {
        const unsigned char encoded = CCodec().EncodeByte(static_cast<unsigned char>(value));
        EXPECT_FALSE(seen[encoded]) << "two bytes encode to " << int{encoded};
        seen[encoded] = true;
        EXPECT_EQ(CCodec().DecodeByte(encoded), value);
    }
}

TEST(Codec, StringRoundTripKeepsLengthAndEveryByte) {
    std::string allBytes;
    for (int value = 0; value < 256; ++value) allBytes.push_back(static_cast<char>(value));
    const std::string cases[] = {
        std::string(),
        std::string(1, '\0'),
        std::string("a\0b\0\0c", 6),
        std::string(1000, '\0'),  // longer than the position key's period
        allBytes + allBytes,
    };
    for (const std::string& original : cases) {
        std::string text = original;
        CCodec().EncodeString(&text);
        ASSERT_EQ(text.size(), original.size());
        // Empty text cannot change, and a single byte is not required to.
        if (original.size() > 1) {
            EXPECT_NE(text, original);
        }
        CCodec().DecodeString(&text);
        EXPECT_EQ(text, original);
    }
}

TEST(Codec, BufferTransformIsTheStringTransform) {
    std::string text("line\0with NUL", 13);
    // The copy has to be taken before EncodeString changes the text in place.
    std::vector<unsigned char> buffer(text.begin(), text.end());
    CCodec().EncodeString(&text);
    CCodec().EncodeBuffer(buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), text);
    CCodec().DecodeBuffer(buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("line\0with NUL", 13));
}

// Equal bytes at different positions encode differently, so a run of one
// value does not show through.
// The bulk byte maps are the single-byte ones, at every length around
// their eight-byte steps, in place and from a source into a target.
TEST(Codec, BulkByteMapsAreTheByteMaps) {
    const CCodec codec;
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 16u, 255u, 256u, 263u}) {
        std::vector<unsigned char> plain(length);
        // 37 is odd, so 256 bytes in a row are all different, and the lengths from 256 up put the
        // whole byte map through the bulk path.
        for (size_t i = 0; i < length; ++i) plain[i] = static_cast<unsigned char>(i * 37 + length);
        std::vector<unsigned char> encoded = plain;
        codec.EncodeBytes(encoded.data(), length);
        std::vector<unsigned char> decoded(length);
        codec.DecodeBytes(encoded.data(), decoded.data(), length);
        std::vector<unsigned char> inPlace = encoded;
        codec.DecodeBytes(inPlace.data(), length);
        for (size_t i = 0; i < length; ++i) {
            ASSERT_EQ(encoded[i], codec.EncodeByte(plain[i])) << length << " " << i;
            ASSERT_EQ(decoded[i], plain[i]) << length << " " << i;
            ASSERT_EQ(inPlace[i], plain[i]) << length << " " << i;
        }
    }
}

TEST(Codec, StringTransformDependsOnPosition) {
    std::string text(16, 'A');
    CCodec().EncodeString(&text);
    // Only the first byte is the yardstick; later positions may agree with one another.
    for (size_t i = 1; i < text.size(); ++i) EXPECT_NE(text[i], text[0]) << i;
}

}  // namespace
