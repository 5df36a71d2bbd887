/*
 * Opens a recording with the reader that fits its version. The first bytes of the file give the
 * version digit, the digit picks the reader class, and that reader opens the path again by itself.
 * The caller gets an opened reader, or null and an error code.
 */
#include "media/kxv_format.h"
#include "media/kxv_reader.h"

using namespace kxv;

// The first " v" decides: " v3" gives 3, " v12" gives 1, and a non-digit after it gives -1. The
// bound i + 2 < size keeps the look-ahead inside the buffer.
int kxv_major_version(const unsigned char* magic, size_t size) {
    if (!magic) return -1;
    for (size_t i = 0; i + 2 < size && magic[i] != '\0'; ++i) {
        if (magic[i] == ' ' && magic[i + 1] == 'v') {
            const unsigned char c = magic[i + 2];
            return c >= '0' && c <= '9' ? c - '0' : -1;
        }
    }
    return -1;
}

std::unique_ptr<playback_manage_t> create_playback_manage(const char* path, record_file_desc* desc,
                                                          int32_t* error) {
    auto fail = [error](int32_t code) {
        if (error) *error = code;
        return std::unique_ptr<playback_manage_t>();
    };
    utility::CFileReader file;
    if (!path || !file.open(path)) return fail(k_err_open);
    unsigned char magic[k_magic_size];
    size_t count = 0;
    file.read(magic, sizeof(magic), &count);
    file.close();
    if (count < sizeof(magic)) return fail(k_err_short);

    std::unique_ptr<playback_manage_t> reader;
    switch (kxv_major_version(magic, sizeof(magic))) {
        case 1:
            reader = std::make_unique<playback_manage_v1_t>();
            break;
        case 2:
            reader = std::make_unique<playback_manage_v2_t>();
            break;
        case 3:
            reader = std::make_unique<playback_manage_v3_t>();
            break;
        default:
            return fail(k_err_format);
    }
    // The reader's own error code is replaced by k_err_format.
    if (reader->open_file(path, desc) != 0) return fail(k_err_format);
    if (error) *error = 0;
    return reader;
}
