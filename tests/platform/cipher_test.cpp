#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tavrinscript/Cipher.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Byte i is first + i cut to eight bits, so the values wrap: Sequence(3, 0xFF) gives FF 00 01, and
// a run longer than 256 bytes repeats.
Bytes Sequence(size_t length, unsigned char first) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

// The length must be 16, 24 or 32, because the key constructor throws for others. Keys made with
// the same first byte share their leading bytes whatever their length, which
// RefusesAWrongKeyOrVector relies on.
CEncryptionKey MakeKey(size_t length, unsigned char first = 0) {
    const Bytes material = Sequence(length, first);
    return CEncryptionKey(material.data(), material.size());
}

// Gives a fixed vector where a test needs repeatable ciphertext. Copy takes a bare pointer without
// a length, so the sequence has to be kSize bytes long; the temporary lives until the call is
// over.
CInitialVector MakeVector(unsigned char first) {
    CInitialVector vector;
    vector.Copy(Sequence(CInitialVector::kSize, first).data());
    return vector;
}

// Encrypts plain; a failure leaves the result empty.
Bytes Encrypt(const Bytes& plain, const CEncryptionKey& key, const CInitialVector& vector) {
    Bytes sealed(plain.size() + tavrin::kCipherTagSize);
    uint32_t length = 0;
    if (!KeyEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), key, vector, sealed.data(),
                    length))
        return Bytes();
    EXPECT_EQ(length, sealed.size());
    return sealed;
}

// Decrypts sealed into a buffer with the room the reader gives it (input
// length + 17); false on refusal.
bool Decrypt(const Bytes& sealed, const CEncryptionKey& key, const CInitialVector& vector,
             Bytes* plain) {
    // For 100 plain bytes the sealed input is 116 long and this buffer 133, so the reported
    // length, not the buffer size, tells where the plain bytes end.
    Bytes output(sealed.size() + 17, 0xEE);
    // The odd starting value shows that a refusal sets the length to 0 itself; a length left
    // untouched would fail the check below.
    uint32_t length = 12345;
    const int result = KeyDecrypt(sealed.data(), static_cast<uint32_t>(sealed.size()), key, vector,
                                  output.data(), length);
    if (!result) {
        EXPECT_EQ(length, 0u);
        return false;
    }
    // Drops the spare room, so that callers can compare the result with the original bytes
    // directly.
    output.resize(length);
    *plain = output;
    return true;
}

TEST(CipherKey, AcceptsOnlyAesKeyLengths) {
    // Forty bytes cover the longest length tried below, so even a constructor that wrongly
    // accepted 40 would not read past the array.
    const unsigned char material[40] = {1, 2, 3};
    for (size_t length : {16u, 24u, 32u}) {
        const CEncryptionKey key(material, length);
        EXPECT_TRUE(key.HasKey());
        EXPECT_EQ(key.GetLength(), length);
        EXPECT_EQ(std::memcmp(key.GetMaterial(), material, length), 0);
    }
    for (size_t length : {0u, 1u, 15u, 17u, 23u, 31u, 33u, 40u})
        EXPECT_THROW(CEncryptionKey(material, length), std::invalid_argument) << length;
    // The length 16 is valid here, so only the null pointer can cause the throw.
    EXPECT_THROW(CEncryptionKey(nullptr, 16), std::invalid_argument);
}

TEST(CipherKey, CopyMoveAndEmptyAssignment) {
    const CEncryptionKey empty;
    EXPECT_FALSE(empty.HasKey());

    const CEncryptionKey original = MakeKey(24, 9);
    CEncryptionKey copy;
    copy = original;  // the reader and writer keep their own copy this way
    EXPECT_EQ(copy.GetLength(), 24u);
    EXPECT_EQ(std::memcmp(copy.GetMaterial(), original.GetMaterial(), 24), 0);
    // The contents match but the addresses must not: two keys sharing one buffer would pass the
    // comparison above, and wiping one would then empty the other.
    EXPECT_NE(copy.GetMaterial(), original.GetMaterial());

    CEncryptionKey copyConstructed(original);
    EXPECT_EQ(std::memcmp(copyConstructed.GetMaterial(), original.GetMaterial(), 24), 0);

    CEncryptionKey moved(std::move(copyConstructed));
    EXPECT_EQ(moved.GetLength(), 24u);
    EXPECT_EQ(std::memcmp(moved.GetMaterial(), original.GetMaterial(), 24), 0);
    // Reading the moved-from key is deliberate. The class promises that a move leaves the source
    // empty, so key material does not stay behind in it.
    EXPECT_FALSE(copyConstructed.HasKey());

    // The target starts with a longer key, so the move has to replace the length as well as the
    // bytes, going from 32 to 24.
    CEncryptionKey moveAssigned = MakeKey(32);
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.GetLength(), 24u);
    EXPECT_EQ(std::memcmp(moveAssigned.GetMaterial(), original.GetMaterial(), 24), 0);
    EXPECT_FALSE(moved.HasKey());

    // Assigning an empty key empties a kept key and wipes its material.
    copy = CEncryptionKey();
    EXPECT_FALSE(copy.HasKey());
    EXPECT_EQ(copy.GetLength(), 0u);
    // Compares 32 bytes although the key held 24, so the material of an empty key must stay
    // readable, and zero, over the largest key size.
    const unsigned char zeros[32] = {};
    EXPECT_EQ(std::memcmp(copy.GetMaterial(), zeros, sizeof(zeros)), 0);
    copy = empty;
    EXPECT_FALSE(copy.HasKey());

    // Assigning through a reference makes this a self-assignment. An operator that cleared its
    // target before copying would end with length 0 here.
    CEncryptionKey& self = moveAssigned;
    moveAssigned = self;
    EXPECT_EQ(moveAssigned.GetLength(), 24u);
}

TEST(CipherVector, GenerateGivesFreshBytes) {
    const unsigned char zeros[CInitialVector::kSize] = {};
    CInitialVector fresh;
    EXPECT_EQ(std::memcmp(fresh.GetBytes(), zeros, sizeof(zeros)), 0);
    CInitialVector first;
    CInitialVector second;
    // Generate reports failure as 0. Stopping here keeps a failed call from showing up as a
    // confusing mismatch in the comparisons that follow.
    ASSERT_NE(first.Generate(), 0);
    ASSERT_NE(second.Generate(), 0);
    // Two random 16-byte vectors agree with a chance of 1 in 2^128, so this does not fail by
    // accident.
    EXPECT_NE(std::memcmp(first.GetBytes(), second.GetBytes(), CInitialVector::kSize), 0);
    EXPECT_NE(std::memcmp(first.GetBytes(), zeros, sizeof(zeros)), 0);

    CInitialVector copy;
    copy.Copy(first.GetBytes());
    EXPECT_EQ(std::memcmp(copy.GetBytes(), first.GetBytes(), CInitialVector::kSize), 0);
}

// Vectors are drawn in batches: they stay distinct across the batches, and
// a forked child does not draw the ones its parent goes on to use.
TEST(CipherVector, GeneratedVectorsNeverRepeatAcrossBatchesOrForks) {
    const auto next = [] {
        CInitialVector vector;
        EXPECT_NE(vector.Generate(), 0);
        return Bytes(vector.GetBytes(), vector.GetBytes() + CInitialVector::kSize);
    };
    std::set<Bytes> seen;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(next()).second) << "vector " << i << " repeated";

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const Bytes vectors = [&] {
            Bytes all;
            for (int i = 0; i < 4; ++i) {
                const Bytes one = next();
                all.insert(all.end(), one.begin(), one.end());
            }
            return all;
        }();
        const bool written = write(pipeEnds[1], vectors.data(), vectors.size()) ==
                             static_cast<ssize_t>(vectors.size());
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    for (int i = 0; i < 4; ++i) seen.insert(next());
    Bytes fromChild(4 * CInitialVector::kSize);
    size_t have = 0;
    while (have < fromChild.size()) {
        const ssize_t got = read(pipeEnds[0], fromChild.data() + have, fromChild.size() - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(have, fromChild.size());
    for (size_t i = 0; i < 4; ++i) {
        const auto first = fromChild.begin() + static_cast<std::ptrdiff_t>(i * CInitialVector::kSize);
        EXPECT_TRUE(seen.insert(Bytes(first, first + CInitialVector::kSize)).second)
            << "the child drew a vector of its parent";
    }
}

// The size query depends on the length alone, ignores the value outLength
// held, and encryption under any key writes exactly that many bytes.
TEST(Cipher, SizeQueryMatchesWhatEncryptionWrites) {
    for (uint32_t plainLength : {0u, 1u, 15u, 16u, 17u, 100u, 4096u}) {
        uint32_t size = 0xDEADBEEF;
        KeyEncrypt(nullptr, plainLength, CEncryptionKey(), CInitialVector(), nullptr, size);
        ASSERT_EQ(size, plainLength + tavrin::kCipherTagSize);
        for (size_t keyLength : {16u, 24u, 32u}) {
            const Bytes plain = Sequence(plainLength, 3);
            constexpr size_t kGuard = 8;
            Bytes output(size + kGuard, 0xA5);
            uint32_t written = 0;
            CInitialVector vector;
            ASSERT_NE(vector.Generate(), 0);
            ASSERT_NE(KeyEncrypt(plain.data(), plainLength, MakeKey(keyLength), vector,
                                 output.data(), written),
                      0);
            EXPECT_EQ(written, size);
            EXPECT_EQ(Bytes(output.end() - kGuard, output.end()), Bytes(kGuard, 0xA5))
                << "wrote past the queried size";
        }
    }
}

TEST(Cipher, SizeQueryRefusesLengthsWhoseSizeDoesNotFit) {
    const struct {
        uint32_t plainLength;
        int result;
        uint32_t size;
    } cases[] = {
        {UINT32_MAX - tavrin::kCipherTagSize, 1, UINT32_MAX},
        {UINT32_MAX - tavrin::kCipherTagSize + 1, 0, 0},
        {UINT32_MAX, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t size = 77;
        EXPECT_EQ(KeyEncrypt(nullptr, c.plainLength, CEncryptionKey(), CInitialVector(), nullptr, size) != 0,
                  c.result != 0);
        EXPECT_EQ(size, c.size) << c.plainLength;
    }
}

// Fixed ciphertexts: AES-GCM with the record's 16-byte vector as nonce and
// the tag appended. Stored cipher records depend on this exact form.
TEST(Cipher, KnownCiphertexts) {
    // The explicit length keeps the NUL inside the text: 12 letters and punctuation, the NUL and
    // 0xFF make 14 bytes, and 30 once the tag is added.
    const std::string text("Section,Main\0\xFF", 14);
    const Bytes plain(text.begin(), text.end());
    const struct {
        size_t keyLength;
        Bytes sealed;
    } cases[] = {
        {16, {0x6D, 0x3C, 0x35, 0x39, 0xDE, 0x6A, 0xB8, 0x79, 0x5E, 0x05, 0x5C, 0xBB, 0x05, 0xAE, 0x9E,
              0x6D, 0xC4, 0x0B, 0xB9, 0xB5, 0xFC, 0xB1, 0x47, 0xF9, 0xF6, 0x21, 0xE0, 0xD6, 0xF2, 0xAA}},
        {24, {0x11, 0xE6, 0x50, 0x70, 0xF8, 0x13, 0x12, 0xB2, 0xD2, 0xCD, 0x88, 0x51, 0x4D, 0x7F, 0xA8,
              0x2B, 0x79, 0x68, 0x9F, 0xF9, 0xF6, 0xAB, 0x98, 0xE5, 0x19, 0x12, 0xA9, 0x15, 0x81, 0xF9}},
        {32, {0x79, 0xC6, 0x40, 0xC8, 0x71, 0xA2, 0xA3, 0x5A, 0x8E, 0xFF, 0x76, 0xDF, 0xED, 0xEB, 0x53,
              0x79, 0x36, 0x00, 0xF3, 0x2B, 0x73, 0x6F, 0x84, 0x87, 0xA0, 0x4C, 0x28, 0xB4, 0x78, 0x48}},
    };
    // The vector is A0 to AF and each key counts up from 00, so the ciphertexts can be reproduced
    // with another AES-GCM implementation.
    const CInitialVector vector = MakeVector(0xA0);
    for (const auto& c : cases) {
        const CEncryptionKey key = MakeKey(c.keyLength);
        EXPECT_EQ(Encrypt(plain, key, vector), c.sealed) << c.keyLength;
        Bytes back;
        // Opens the stored bytes rather than the output of Encrypt, so a change made to both
        // directions alike is still noticed.
        ASSERT_TRUE(Decrypt(c.sealed, key, vector, &back)) << c.keyLength;
        EXPECT_EQ(back, plain);
    }
}

// Alternating key sizes and directions on one thread exercises the reuse of
// the thread's cipher context.
TEST(Cipher, RoundTripsAcrossKeyLengths) {
    for (int round = 0; round < 3; ++round) {
        for (size_t keyLength : {16u, 32u, 24u}) {
            const CEncryptionKey key = MakeKey(keyLength, static_cast<unsigned char>(round));
            CInitialVector vector;
            ASSERT_NE(vector.Generate(), 0);
            for (size_t plainLength : {0u, 1u, 100u, 1000u}) {
                const Bytes plain = Sequence(plainLength, static_cast<unsigned char>(keyLength));
                const Bytes sealed = Encrypt(plain, key, vector);
                ASSERT_EQ(sealed.size(), plainLength + tavrin::kCipherTagSize);
                Bytes back;
                ASSERT_TRUE(Decrypt(sealed, key, vector, &back));
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST(Cipher, RefusesAWrongKeyOrVector) {
    const Bytes plain = Sequence(100, 0);
    const CEncryptionKey key = MakeKey(32);
    for (int round = 0; round < 20; ++round) {
        CInitialVector vector;
        ASSERT_NE(vector.Generate(), 0);
        const Bytes sealed = Encrypt(plain, key, vector);
        ASSERT_FALSE(sealed.empty());

        // Starts from the same 32 bytes as the right key and flips one bit, in byte 0 in the first
        // round up to byte 19 in the last.
        Bytes wrongMaterial = Sequence(32, 0);
        wrongMaterial[round % 32] ^= 0x01;
        const CEncryptionKey wrongKeys[] = {
            CEncryptionKey(wrongMaterial.data(), 32),
            MakeKey(16),  // the same first bytes, another key size
            MakeKey(24),
        };
        Bytes back;
        for (const CEncryptionKey& wrong : wrongKeys) EXPECT_FALSE(Decrypt(sealed, wrong, vector, &back));

        Bytes otherVectorBytes(vector.GetBytes(), vector.GetBytes() + CInitialVector::kSize);
        otherVectorBytes[round % CInitialVector::kSize] ^= 0x80;
        CInitialVector otherVector;
        otherVector.Copy(otherVectorBytes.data());
        EXPECT_FALSE(Decrypt(sealed, key, otherVector, &back));

        // A refusal leaves nothing behind for the right key and vector.
        ASSERT_TRUE(Decrypt(sealed, key, vector, &back));
        EXPECT_EQ(back, plain);
    }
}

// Each thread seals and opens with its own context.
TEST(Cipher, ThreadsWorkIndependently) {
    // Even seeds use a 32-byte key and odd ones 16, so different key sizes run at the same time. A
    // failed step ends the loop and is reported through ok, which the main thread checks after
    // joining.
    auto roundTrips = [](unsigned char seed, bool* ok) {
        const CEncryptionKey key = MakeKey(seed % 2 ? 16 : 32, seed);
        *ok = true;
        for (int i = 0; i < 200 && *ok; ++i) {
            CInitialVector vector;
            const Bytes plain = Sequence(64 + i, seed);
            Bytes back;
            *ok = vector.Generate() != 0 && Decrypt(Encrypt(plain, key, vector), key, vector, &back) &&
                  back == plain;
        }
    };
    // Each thread writes only its own element. A plain array matters here, because the packed bits
    // of a vector<bool> would share bytes between threads.
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (unsigned char t = 0; t < 4; ++t) threads.emplace_back(roundTrips, t, &ok[t]);
    for (std::thread& thread : threads) thread.join();
    for (bool threadOk : ok) EXPECT_TRUE(threadOk);
}

// Every single flipped bit, in the ciphertext and in the tag alike, is
// refused, and the refusal leaves no plain byte behind.
TEST(Cipher, RefusesEveryFlippedByte) {
    const Bytes plain = Sequence(20, 0x41);
    const CEncryptionKey key = MakeKey(16);
    const CInitialVector vector = MakeVector(7);
    const Bytes sealed = Encrypt(plain, key, vector);
    ASSERT_EQ(sealed.size(), 36u);
    for (size_t position = 0; position < sealed.size(); ++position) {
        // Tries the lowest and the highest bit of each byte, 72 damaged copies in all. Positions 0
        // to 19 are ciphertext and 20 to 35 the tag.
        for (unsigned char flip : {0x01, 0x80}) {
            Bytes damaged = sealed;
            damaged[position] ^= flip;
            Bytes output(damaged.size() + 17, 0xEE);
            uint32_t length = 99;
            EXPECT_EQ(KeyDecrypt(damaged.data(), static_cast<uint32_t>(damaged.size()), key, vector,
                                 output.data(), length),
                      0)
                << "byte " << position;
            EXPECT_EQ(length, 0u);
            // GCM can produce plain bytes before the tag has been checked, so a refusal has to
            // overwrite them. The 0xEE filling proves that the zeros were written and not just
            // left there.
            EXPECT_EQ(Bytes(output.begin(), output.begin() + 20), Bytes(20, 0)) << position;
        }
    }
}

TEST(Cipher, RefusesShortInputAndEmptyKeys) {
    const Bytes plain = Sequence(10, 0);
    const CInitialVector vector = MakeVector(1);
    Bytes output(64);
    uint32_t length = 0;
    // With an output buffer the empty key is refused, unlike in the size query, which does not
    // need a key.
    EXPECT_EQ(KeyEncrypt(plain.data(), 10, CEncryptionKey(), vector, output.data(), length), 0);

    const CEncryptionKey key = MakeKey(16);
    const Bytes sealed = Encrypt(plain, key, vector);
    Bytes back;
    EXPECT_FALSE(Decrypt(sealed, CEncryptionKey(), vector, &back));
    // Fewer than 16 bytes cannot even hold the tag.
    for (size_t cut : {0u, 1u, 15u}) {
        EXPECT_FALSE(Decrypt(Bytes(sealed.begin(), sealed.begin() + cut), key, vector, &back)) << cut;
    }
    // The tag alone is the sealed form of zero bytes, not of these ten.
    EXPECT_FALSE(Decrypt(Bytes(sealed.end() - 16, sealed.end()), key, vector, &back));
    // The 25 bytes left are long enough for a tag, so this refusal has to come from the tag check
    // and not from the length.
    EXPECT_FALSE(Decrypt(Bytes(sealed.begin() + 1, sealed.end()), key, vector, &back));
}

// The associated bytes are authenticated, not encrypted: the ciphertext is
// the same with and without them, the tag is not, and decryption needs the
// very same bytes (none, one byte changed, one byte more or less: refused).
TEST(Cipher, AssociatedBytesAreBoundToTheTag) {
    const Bytes plain = Sequence(40, 0x30);
    const CEncryptionKey key = MakeKey(32);
    const CInitialVector vector = MakeVector(9);
    const Bytes associated = Sequence(17, 0x80);
    Bytes bound(plain.size() + tavrin::kCipherTagSize);
    uint32_t length = 0;
    ASSERT_EQ(KeyEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), key, vector, bound.data(), length,
                         associated.data(), static_cast<uint32_t>(associated.size())),
              1);
    const Bytes unbound = Encrypt(plain, key, vector);
    EXPECT_EQ(Bytes(bound.begin(), bound.begin() + 40), Bytes(unbound.begin(), unbound.begin() + 40));
    EXPECT_NE(Bytes(bound.begin() + 40, bound.end()), Bytes(unbound.begin() + 40, unbound.end()));

    const auto opens = [&](const Bytes& sealed, const Bytes& with) {
        Bytes output(sealed.size() + 17);
        uint32_t plainLength = 7;
        const int result = KeyDecrypt(sealed.data(), static_cast<uint32_t>(sealed.size()), key, vector,
                                      output.data(), plainLength, with.empty() ? nullptr : with.data(),
                                      static_cast<uint32_t>(with.size()));
        if (result) {
            EXPECT_EQ(Bytes(output.begin(), output.begin() + plainLength), plain);
        }
        return result != 0;
    };
    EXPECT_TRUE(opens(bound, associated));
    EXPECT_FALSE(opens(bound, Bytes()));
    EXPECT_FALSE(opens(unbound, associated));
    Bytes changed = associated;
    changed[16] ^= 1;
    EXPECT_FALSE(opens(bound, changed));
    EXPECT_FALSE(opens(bound, Bytes(associated.begin(), associated.end() - 1)));
    Bytes longer = associated;
    longer.push_back(0);
    EXPECT_FALSE(opens(bound, longer));
    // An empty line is sealed too: its tag alone covers the associated bytes.
    Bytes empty(tavrin::kCipherTagSize);
    ASSERT_EQ(KeyEncrypt(nullptr, 0, key, vector, empty.data(), length, associated.data(),
                         static_cast<uint32_t>(associated.size())),
              1);
    Bytes output(tavrin::kCipherTagSize + 17);
    uint32_t plainLength = 7;
    EXPECT_EQ(KeyDecrypt(empty.data(), tavrin::kCipherTagSize, key, vector, output.data(), plainLength, associated.data(),
                         static_cast<uint32_t>(associated.size())),
              1);
    EXPECT_EQ(plainLength, 0u);
    EXPECT_EQ(KeyDecrypt(empty.data(), tavrin::kCipherTagSize, key, vector, output.data(), plainLength, changed.data(),
                         static_cast<uint32_t>(changed.size())),
              0);
}

}  // namespace
