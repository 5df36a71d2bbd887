/*
 * Checks CMD5Crypt against known digests, compared as lowercase hex text so that a mismatch is
 * readable. Most cases go through md5_of, which hashes the whole input in one call on a new
 * object. The last test keeps one object instead, and feeds it through Init, Update and Final in
 * that order, expecting the one-call result.
 */
#include "digest/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reference to an array keeps the length of 16 in the type, which the range loop needs. The
// high half of a byte comes first, so 0xd4 gives "d4".
std::string hex(const unsigned char (&d)[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string md5_of(const std::string& text) {
    CMD5Crypt md5;
    unsigned char d[16];
    md5.digest(d, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<unsigned int>(text.size()));
    return hex(d);
}

// Bytes (i*7+3) mod 256: lengths around the padding and block boundaries.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    // As 7 is odd, the bytes take all 256 values before repeating, so neighbouring 64-byte blocks
    // differ and a skipped or swapped one shows.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

struct vector_case {
    std::string input;
    const char* digest;
};

TEST(Md5, Rfc1321TestSuite) {
    const std::vector<vector_case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5_of(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5, PaddingAndBlockBoundaries) {
    // Padding needs one marker byte and eight length bytes: 55 + 9 fills one block exactly, while
    // 56 spills into a second.
    const std::vector<std::pair<size_t, const char*>> cases = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"}, {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {63, "a62f6d59e837867693f042f5b8f5a236"}, {64, "7160b8fb5e9e4023d549c3971fbaeead"},
        {65, "70bd662e7aefbda85a0f7244167b7897"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
    };
    for (const auto& [n, digest] : cases) EXPECT_EQ(md5_of(pattern(n)), digest) << n << " bytes";
}

TEST(Md5, OneObjectDigestsRepeatedlyAndPiecewiseFeedingMatches) {
    CMD5Crypt md5;
    const std::string text = pattern(1000);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char first[16], second[16], pieces[16];
    md5.digest(first, in, 1000);
    // No Init comes between the calls, so digest has to start from a clean state itself.
    md5.digest(second, in, 1000);
    EXPECT_EQ(hex(first), hex(second));

    // Uneven pieces cross the 64-byte blocks at every offset.
    md5.Init();
    size_t done = 0;
    for (unsigned int piece = 1; done < text.size(); ++piece) {
        // Pieces grow by one byte: 44 of them make 990, and the 45th is cut to the last 10.
        const unsigned int n = std::min<unsigned int>(piece, text.size() - done);
        md5.Update(in + done, n);
        done += n;
    }
    md5.Final(pieces);
    EXPECT_EQ(hex(pieces), hex(first));
}

}  // namespace
