/*
 * Computes MD5 digests, in one call or from input fed in pieces. All progress sits in the object's
 * context: four chaining words, a 64-bit count of the bits taken so far, and a buffer for the
 * bytes of an unfinished block. Update cuts the input into 64-byte blocks and Transform mixes each
 * one into the chaining words; Final pads the rest, writes the chaining words out as 16 bytes and
 * zeroes the context. Init must come before the first Update of each message, since neither a new
 * object nor a finished one holds the start values.
 */
#include "digest/md5.h"

#include <cstring>

namespace {

// One 0x80 byte, then zeros. Final takes between 1 and 64 bytes of it, so the array must keep its
// full length.
constexpr unsigned char k_padding[64] = {0x80};

// n must stay within 1 to 31, as a shift by 32 would be undefined; the steps use 4 to 23.
inline uint32_t rotate_left(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
// Bitwise choice: where a bit of x is set the result takes y's bit, elsewhere z's. round_g chooses
// in the same way, with z as the selector.
inline uint32_t round_f(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
inline uint32_t round_g(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
inline uint32_t round_h(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t round_i(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// The round function is a template argument, fixed at compile time. Only a changes; the sum wraps
// modulo 2^32, as the algorithm requires.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a += Fn(b, c, d) + x + ac;
    a = rotate_left(a, s) + b;
}

}  // namespace

CMD5Crypt::~CMD5Crypt() = default;

// out is written only after the whole input has been consumed, so it may overlap in.
void CMD5Crypt::digest(unsigned char* out, const unsigned char* in, unsigned int len) {
    Init();
    Update(in, len);
    Final(out);
}

void CMD5Crypt::Init() {
    context_.count[0] = context_.count[1] = 0;
    context_.state[0] = 0x67452301;
    context_.state[1] = 0xefcdab89;
    context_.state[2] = 0x98badcfe;
    context_.state[3] = 0x10325476;
}

void CMD5Crypt::Update(const unsigned char* in, unsigned int len) {
    // Bytes already waiting in the buffer, taken from the bit count and therefore read before the
    // count moves on.
    unsigned int index = (context_.count[0] >> 3) & 0x3F;
    // The shift drops the top three bits of len; len >> 29 adds them to the high word below. For
    // len 0x20000001 the low word grows by 8 and the high word by 1.
    const uint32_t bits = len << 3;
    context_.count[0] += bits;
    // A sum smaller than what was added means the low word wrapped, so carry one.
    if (context_.count[0] < bits) ++context_.count[1];
    context_.count[1] += len >> 29;

    const unsigned int part = 64 - index;
    unsigned int done = 0;
    // With 60 bytes waiting and len 100, 4 bytes complete the buffer, one block is read straight
    // from in, and the last 32 bytes go to the start of the buffer.
    if (len >= part) {
        std::memcpy(&context_.buffer[index], in, part);
        Transform(context_.state, context_.buffer);
        for (done = part; done + 63 < len; done += 64) Transform(context_.state, &in[done]);
        index = 0;
    }
    // With len 0 nothing is copied and in is not read.
    if (len > done) std::memcpy(&context_.buffer[index], &in[done], len - done);
}

void CMD5Crypt::Final(unsigned char* digest) {
    unsigned char bits[8];
    // Saved before padding, because the Update calls below also advance the count.
    Encode(bits, context_.count, 8);
    const unsigned int index = (context_.count[0] >> 3) & 0x3F;
    // Fills up to byte 56 of a block, leaving 8 for the length. 3 waiting bytes take 53 of padding
    // and end in one block; 60 take 60 and run into a second.
    const unsigned int pad = index < 56 ? 56 - index : 120 - index;
    Update(k_padding, pad);
    Update(bits, 8);
    Encode(digest, context_.state, 16);
    std::memset(&context_, 0, sizeof context_);
}

// Writes the low byte first whatever the host's byte order: 0x67452301 becomes 01 23 45 67. len
// counts bytes and must be a multiple of 4.
void CMD5Crypt::Encode(unsigned char* out, const uint32_t* in, unsigned int len) {
    for (unsigned int i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i] & 0xff);
        out[j + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xff);
        out[j + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xff);
        out[j + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xff);
    }
}

void CMD5Crypt::Decode(uint32_t* out, const unsigned char* in, unsigned int len) {
    for (unsigned int i = 0, j = 0; j < len; ++i, j += 4) {
        // Widening before the shift keeps a high byte of 0x80 or more out of the sign bit of an
        // int.
        out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) |
                 (uint32_t(in[j + 3]) << 24);
    }
}

// Updates state in place from one 64-byte block. The arguments rotate by one place each step, so
// every step builds on the word just changed; the order of the 64 lines is part of the algorithm.
void CMD5Crypt::Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    Decode(x, block, 64);

    step<round_f>(a, b, c, d, x[0], 7, 0xd76aa478);
    step<round_f>(d, a, b, c, x[1], 12, 0xe8c7b756);
    step<round_f>(c, d, a, b, x[2], 17, 0x242070db);
    step<round_f>(b, c, d, a, x[3], 22, 0xc1bdceee);
    step<round_f>(a, b, c, d, x[4], 7, 0xf57c0faf);
    step<round_f>(d, a, b, c, x[5], 12, 0x4787c62a);
    step<round_f>(c, d, a, b, x[6], 17, 0xa8304613);
    step<round_f>(b, c, d, a, x[7], 22, 0xfd469501);
    step<round_f>(a, b, c, d, x[8], 7, 0x698098d8);
    step<round_f>(d, a, b, c, x[9], 12, 0x8b44f7af);
    step<round_f>(c, d, a, b, x[10], 17, 0xffff5bb1);
    step<round_f>(b, c, d, a, x[11], 22, 0x895cd7be);
    step<round_f>(a, b, c, d, x[12], 7, 0x6b901122);
    step<round_f>(d, a, b, c, x[13], 12, 0xfd987193);
    step<round_f>(c, d, a, b, x[14], 17, 0xa679438e);
    step<round_f>(b, c, d, a, x[15], 22, 0x49b40821);

    // From here each round reads the sixteen words in a new order: index 1 going up by 5, then 5
    // by 3, then 0 by 7, all modulo 16.
    step<round_g>(a, b, c, d, x[1], 5, 0xf61e2562);
    step<round_g>(d, a, b, c, x[6], 9, 0xc040b340);
    step<round_g>(c, d, a, b, x[11], 14, 0x265e5a51);
    step<round_g>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step<round_g>(a, b, c, d, x[5], 5, 0xd62f105d);
    step<round_g>(d, a, b, c, x[10], 9, 0x02441453);
    step<round_g>(c, d, a, b, x[15], 14, 0xd8a1e681);
    step<round_g>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step<round_g>(a, b, c, d, x[9], 5, 0x21e1cde6);
    step<round_g>(d, a, b, c, x[14], 9, 0xc33707d6);
    step<round_g>(c, d, a, b, x[3], 14, 0xf4d50d87);
    step<round_g>(b, c, d, a, x[8], 20, 0x455a14ed);
    step<round_g>(a, b, c, d, x[13], 5, 0xa9e3e905);
    step<round_g>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step<round_g>(c, d, a, b, x[7], 14, 0x676f02d9);
    step<round_g>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    step<round_h>(a, b, c, d, x[5], 4, 0xfffa3942);
    step<round_h>(d, a, b, c, x[8], 11, 0x8771f681);
    step<round_h>(c, d, a, b, x[11], 16, 0x6d9d6122);
    step<round_h>(b, c, d, a, x[14], 23, 0xfde5380c);
    step<round_h>(a, b, c, d, x[1], 4, 0xa4beea44);
    step<round_h>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step<round_h>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step<round_h>(b, c, d, a, x[10], 23, 0xbebfbc70);
    step<round_h>(a, b, c, d, x[13], 4, 0x289b7ec6);
    step<round_h>(d, a, b, c, x[0], 11, 0xeaa127fa);
    step<round_h>(c, d, a, b, x[3], 16, 0xd4ef3085);
    step<round_h>(b, c, d, a, x[6], 23, 0x04881d05);
    step<round_h>(a, b, c, d, x[9], 4, 0xd9d4d039);
    step<round_h>(d, a, b, c, x[12], 11, 0xe6db99e5);
    step<round_h>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step<round_h>(b, c, d, a, x[2], 23, 0xc4ac5665);

    step<round_i>(a, b, c, d, x[0], 6, 0xf4292244);
    step<round_i>(d, a, b, c, x[7], 10, 0x432aff97);
    step<round_i>(c, d, a, b, x[14], 15, 0xab9423a7);
    step<round_i>(b, c, d, a, x[5], 21, 0xfc93a039);
    step<round_i>(a, b, c, d, x[12], 6, 0x655b59c3);
    step<round_i>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step<round_i>(c, d, a, b, x[10], 15, 0xffeff47d);
    step<round_i>(b, c, d, a, x[1], 21, 0x85845dd1);
    step<round_i>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step<round_i>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step<round_i>(c, d, a, b, x[6], 15, 0xa3014314);
    step<round_i>(b, c, d, a, x[13], 21, 0x4e0811a1);
    step<round_i>(a, b, c, d, x[4], 6, 0xf7537e82);
    step<round_i>(d, a, b, c, x[11], 10, 0xbd3af235);
    step<round_i>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step<round_i>(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the old values, not replacing them, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}
