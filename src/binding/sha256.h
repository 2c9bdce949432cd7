// SHA-256 (FIPS 180-4) of a buffer of bytes, as 64 lowercase hex digits:
// the checksums by which R names and checks the files a campaign keeps,
// computed in memory. Plain C++, no R header.
#ifndef QUORVANE_BINDING_SHA256_H
#define QUORVANE_BINDING_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

namespace sha256_detail {

// Entry t goes into round t of compress(), so both the values and their order fix the digest;
// changing one entry would make checksums already stored stop matching.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31: at 0 the left shift would be by the full 32 bits, which is undefined
// in C++. The callers here pass constants from 2 to 25.
inline std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// One 64-byte block into the state.
inline void compress(std::array<std::uint32_t, 8>& h, const unsigned char* block)
{
    std::uint32_t w[64];
    // Bytes are read most significant first whatever the machine's byte order, so digests agree
    // across platforms. The cast comes before the shift because a byte of 0x80 or more shifted by
    // 24 as a plain int would overflow.
    for (int t = 0; t < 16; ++t) {
        w[t] = (std::uint32_t(block[4 * t]) << 24) |
               (std::uint32_t(block[4 * t + 1]) << 16) |
               (std::uint32_t(block[4 * t + 2]) << 8) |
               std::uint32_t(block[4 * t + 3]);
    }
    // Each word needs those 2, 7, 15 and 16 places back, so t must ascend. Sums wrap modulo 2^32,
    // as the algorithm requires.
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 =
            rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 =
            rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // The rounds work on copies because the incoming state is added back at the end; k holds the
    // eighth word, as h already names the array.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    std::uint32_t e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = k + s1 + choose + kRoundConstants[t] + w[t];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The shift runs from k down so that each variable is read before it is overwritten; e
        // takes the old d, and a comes last.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

}  // namespace sha256_detail

// The state is local, so calls are independent. With size 0 data is never read, and the single
// padding block alone is hashed.
inline std::string sha256Hex(const unsigned char* data, std::size_t size)
{
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                      0xa54ff53a, 0x510e527f, 0x9b05688c,
                                      0x1f83d9ab, 0x5be0cd19};
    std::size_t whole = size - size % 64;
    for (std::size_t i = 0; i < whole; i += 64) {
        sha256_detail::compress(h, data + i);
    }
    // The last bytes, a 1 bit, zeros and the message's length in bits,
    // in one or two blocks.
    unsigned char tail[128] = {};
    const std::size_t left = size - whole;
    for (std::size_t i = 0; i < left; ++i) tail[i] = data[whole + i];
    tail[left] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 free places: 55 bytes left over fill one block
    // exactly (55 + 9 = 64), while 56 need a second.
    const std::size_t blocks = left < 56 ? 1 : 2;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    // The length is written backwards from the last byte, ending up most significant first: for 3
    // bytes, bits is 24 and tail[63] becomes 0x18.
    for (int i = 0; i < 8; ++i) {
        tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        sha256_detail::compress(h, tail + 64 * b);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint32_t word : h) {
        // Going from the top four bits down keeps leading zeros, so each word gives exactly 8
        // digits.
        for (int shift = 28; shift >= 0; shift -= 4) {
            out.push_back(digits[(word >> shift) & 0xf]);
        }
    }
    return out;
}

}  // namespace quorvane

#endif
