#pragma once
// Takes a fuzz input apart: small numbers that steer the target first, then byte runs. Every
// read past the end gives zeros or an empty run, so any input is a valid script.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx::fuzz {

class input_t {
public:
    input_t(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    size_t left() const { return size_ - at_; }
    bool empty() const { return left() == 0; }

    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }

    // The next n bytes (fewer at the end).
    std::string_view bytes(size_t n) {
        if (n > left()) n = left();
        std::string_view run(reinterpret_cast<const char*>(data_) + at_, n);
        at_ += n;
        return run;
    }
    // A run whose length is the next byte (0..255).
    std::string_view short_run() { return bytes(u8()); }
    // Everything that is left.
    std::string_view rest() { return bytes(left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace kx::fuzz
