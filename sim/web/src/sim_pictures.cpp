#include "sim_pictures.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kx::sim {

namespace {

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32(body));
}

// An 8-bit RGB PNG of `rgb` (width x height x 3 bytes), its data in stored (uncompressed) deflate
// blocks: the picture is small, and the service needs no compression library for it.
std::string encode_png(uint32_t width, uint32_t height, const std::vector<unsigned char>& rgb) {
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(rgb.data()) + size_t(y) * width * 3, width * 3);
    }
    std::string z = "\x78\x01";
    for (size_t at = 0;;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, at, n);
        at += n;
        if (last) break;
    }
    uint32_t a = 1, b = 0;
    for (const char c : raw) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, width);
    put32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, plain
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

}  // namespace

std::string plain_png() {
    std::vector<unsigned char> rgb;
    for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), {255, 128, 0});
    return encode_png(4, 4, rgb);
}

std::string store_front_png() {
    constexpr uint32_t w = 240, h = 120;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                    std::array<unsigned char, 3> c) {
        for (uint32_t y = y0; y < y1 && y < h; ++y)
            for (uint32_t x = x0; x < x1 && x < w; ++x)
                for (int k = 0; k < 3; ++k) rgb[(size_t(y) * w + x) * 3 + k] = c[size_t(k)];
    };
    fill(0, 0, w, h, {198, 226, 245});         // sky
    fill(0, 100, w, h, {170, 170, 170});       // pavement
    fill(20, 18, 220, 100, {240, 232, 214});   // the front
    fill(20, 18, 220, 32, {53, 121, 194});     // the sign board
    for (uint32_t x = 20; x < 220; x += 20) {  // the awning's stripes
        fill(x, 32, x + 10, 46, {214, 48, 49});
        fill(x + 10, 32, x + 20, 46, {255, 255, 255});
    }
    fill(100, 56, 140, 100, {120, 84, 52});  // the door
    fill(34, 56, 88, 86, {150, 200, 230});   // the windows
    fill(152, 56, 206, 86, {150, 200, 230});
    return encode_png(w, h, rgb);
}

std::string alarm_snapshot_png() {
    constexpr uint32_t w = 320, h = 180;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    using colour = std::array<unsigned char, 3>;
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, colour c) {
        for (uint32_t y = y0; y < y1 && y < h; ++y)
            for (uint32_t x = x0; x < x1 && x < w; ++x)
                for (int k = 0; k < 3; ++k) rgb[(size_t(y) * w + x) * 3 + k] = c[size_t(k)];
    };
    // A disc of radius r around (cx, cy).
    auto disc = [&](int cx, int cy, int r, colour c) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    fill(uint32_t(x), uint32_t(y), uint32_t(x + 1), uint32_t(y + 1), c);
    };
    fill(0, 0, w, 112, {196, 192, 180});    // the back wall
    fill(0, 112, w, h, {122, 118, 110});    // the floor
    for (uint32_t y = 124; y < h; y += 14)  // the floor's tiles
        fill(0, y, w, y + 1, {108, 104, 97});
    fill(14, 30, 110, 112, {92, 70, 52});  // a shelf with goods on three boards
    for (uint32_t board = 0; board < 3; ++board) {
        const uint32_t y = 40 + board * 25;
        fill(18, y + 18, 106, y + 21, {70, 52, 38});
        for (uint32_t x = 20; x < 104; x += 12) {
            const colour goods[] = {{200, 60, 50}, {60, 120, 190}, {230, 190, 60}, {90, 160, 90}};
            fill(x, y + 4, x + 9, y + 18, goods[(x / 12 + board) % 4]);
        }
    }
    fill(176, 22, 246, 112, {64, 66, 70});     // the door
    fill(182, 28, 240, 108, {150, 178, 196});  // its glass, the street beyond
    fill(270, 34, 310, 60, {230, 230, 226});   // a poster on the wall
    fill(274, 40, 306, 44, {214, 48, 49});
    // The person coming in: head, body, arms and legs.
    disc(211, 58, 8, {222, 184, 150});
    fill(201, 67, 222, 98, {38, 56, 96});
    fill(196, 69, 201, 92, {38, 56, 96});
    fill(222, 69, 227, 92, {38, 56, 96});
    fill(203, 98, 210, 124, {40, 40, 44});
    fill(213, 98, 220, 124, {40, 40, 44});
    // The frame the camera drew around the motion, two pixels wide.
    const colour red = {230, 32, 32};
    fill(188, 44, 236, 46, red);
    fill(188, 126, 236, 128, red);
    fill(188, 44, 190, 128, red);
    fill(234, 44, 236, 128, red);
    // The camera's caption strip, and its recording mark.
    fill(0, 0, w, 14, {20, 20, 20});
    disc(8, 7, 3, red);
    return encode_png(w, h, rgb);
}

std::string png_declaring(uint32_t width, uint32_t height) {
    std::string png = plain_png();
    // The header chunk: its type at 12, its data (width, height, ...) at 16, its check at 29.
    std::string size;
    put32(size, width);
    put32(size, height);
    png.replace(16, 8, size);
    std::string check;
    put32(check, crc32(png.substr(12, 17)));
    png.replace(29, 4, check);
    return png;
}

std::string jpeg_declaring(uint16_t width, uint16_t height) {
    // A 16 x 16 grey baseline JPEG (Qt's encoder at quality 60), 630 bytes, as hex.
    static const char* const hex =
        "ffd8ffe000104a46494600010101006400640000ffdb0043000d090a0b0a080d0b0a0b0e"
        "0e0d0f13201513121213271c1e17202e2931302e292d2c333a4a3e333646372c2d405741"
        "464c4e525352323e5a615a50604a51524fffdb0043010e0e0e131113261515264f352d35"
        "4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f"
        "4f4f4f4f4f4f4f4f4f4f4f4f4f4fffc00011080010001003012200021101031101ffc400"
        "1f0000010501010101010100000000000000000102030405060708090a0bffc400b51000"
        "02010303020403050504040000017d010203000411051221314106135161072271143281"
        "91a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a"
        "434445464748494a535455565758595a636465666768696a737475767778797a83848586"
        "8788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6"
        "c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc400"
        "1f0100030101010101010101010000000000000102030405060708090a0bffc400b51100"
        "020102040403040705040400010277000102031104052131061241510761711322328108"
        "144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a3536373839"
        "3a434445464748494a535455565758595a636465666768696a737475767778797a828384"
        "85868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4"
        "c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda00"
        "0c03010002110311003f00d4a28a2981ffd9";
    std::string jpeg;
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        jpeg.push_back(char(digit(p[0]) * 16 + digit(p[1])));
    }
    // Its frame header (0xFFC0) at 158: the height after the length and the sample precision,
    // then the width.
    jpeg[158 + 5] = char(height >> 8);
    jpeg[158 + 6] = char(height & 0xFF);
    jpeg[158 + 7] = char(width >> 8);
    jpeg[158 + 8] = char(width & 0xFF);
    return jpeg;
}

}  // namespace kx::sim
