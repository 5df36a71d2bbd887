#pragma once
// MD5 message digest (RFC 1321). Logins and searches sign a few text fields with a salt; the
// callers format the 16 raw bytes as hexadecimal text themselves (lower- or upper-case as their
// peers expect).
#include <cstdint>

class CMD5Crypt {
public:
    CMD5Crypt() = default;
    virtual ~CMD5Crypt();

    CMD5Crypt(const CMD5Crypt&) = delete;
    CMD5Crypt& operator=(const CMD5Crypt&) = delete;

    // Writes the 16-byte digest of len bytes at in to out. Every call starts afresh, so one
    // object can digest several inputs one after another.
    void digest(unsigned char* out, const unsigned char* in, unsigned int len);

    // The RFC 1321 steps, for callers that feed their input in pieces.
    void Init();
    void Update(const unsigned char* in, unsigned int len);
    void Final(unsigned char* digest);  // also wipes the context

private:
    struct context_t {
        uint32_t state[4];
        uint32_t count[2];  // bits so far, low word first
        unsigned char buffer[64];
    };

    static void Transform(uint32_t state[4], const unsigned char block[64]);
    static void Encode(unsigned char* out, const uint32_t* in, unsigned int len);
    static void Decode(uint32_t* out, const unsigned char* in, unsigned int len);

    // Kept inside the object: a digest is a short-lived local, so it needs no allocation.
    context_t context_{};
};
