/*
 * Gives each record its own copies of its texts and takes them back. The copy_record overloads
 * pass every text through replace_text, which compares first and calls copy_text only for a
 * changed one. free_texts releases the copies and leaves null pointers, so the record can be
 * filled again. A target's text fields must hold null or memory that mem_free accepts, because
 * replacing a text frees it.
 */
#include "record_texts.h"

#include <cstring>
#include <new>

#include "runtime/memory.h"

namespace cloud {

char* copy_text(const char* text) {
    if (!text) return nullptr;
    char* copy = mem_strdup(text);
    if (!copy) throw std::bad_alloc();
    return copy;
}

char* replace_text(char* old, const char* text) {
    // An unchanged text keeps its copy: a list refresh then rewrites only what changed.
    if (old == text || (old && text && std::strcmp(old, text) == 0)) return old;
    char* copy = copy_text(text);  // first, so that a failure leaves the old text in place
    // text may point into old, so old has to outlive the copy.
    mem_free(old);
    return copy;
}

void copy_record(_WebDeviceInfo& to, const _WebDeviceInfo& from) {
#define KX_COPY_TEXT(f) to.f = replace_text(to.f, from.f);
#define KX_COPY_NUMBER(f) to.f = from.f;
    KX_WEB_DEVICE_TEXTS(KX_COPY_TEXT)
    KX_WEB_DEVICE_NUMBERS(KX_COPY_NUMBER)
#undef KX_COPY_TEXT
#undef KX_COPY_NUMBER
}

void copy_record(_WebGroupInfo& to, const _WebGroupInfo& from) {
    to.Name = replace_text(to.Name, from.Name);
    to.Comment = replace_text(to.Comment, from.Comment);
}

void copy_record(_WebChannelInfo& to, const _WebChannelInfo& from) {
    to.Channel = from.Channel;
    to.Name = replace_text(to.Name, from.Name);
}

// Fields are replaced one by one: if copying nat_server_ip2 throws, nat_server_ip1 and
// nat_server_port1 are already new and the rest still old, with each pointer valid.
void copy_record(_TRANSFER_SERVER_INFO& to, const _TRANSFER_SERVER_INFO& from) {
    to.nat_server_ip1 = replace_text(to.nat_server_ip1, from.nat_server_ip1);
    to.nat_server_port1 = from.nat_server_port1;
    to.nat_server_ip2 = replace_text(to.nat_server_ip2, from.nat_server_ip2);
    to.nat_server_port2 = from.nat_server_port2;
    to.relay_server_ip = replace_text(to.relay_server_ip, from.relay_server_ip);
    to.relay_server_port = from.relay_server_port;
}

void free_texts(_WebDeviceInfo& info) {
#define KX_FREE_TEXT(f) \
    mem_free(info.f);   \
    info.f = nullptr;
    KX_WEB_DEVICE_TEXTS(KX_FREE_TEXT)
#undef KX_FREE_TEXT
}

// Terminators count and null adds nothing: with only the texts "ab" and "" set, the result is 3 +
// 1 = 4.
std::size_t text_bytes(const _WebDeviceInfo& info) {
    std::size_t n = 0;
#define KX_ADD_TEXT_BYTES(f) \
    if (info.f) n += std::strlen(info.f) + 1;
    KX_WEB_DEVICE_TEXTS(KX_ADD_TEXT_BYTES)
#undef KX_ADD_TEXT_BYTES
    return n;
}

void free_texts(_WebGroupInfo& info) {
    mem_free(info.Name);
    mem_free(info.Comment);
    info.Name = info.Comment = nullptr;
}

void free_texts(_WebChannelInfo& info) {
    mem_free(info.Name);
    info.Name = nullptr;
}

void free_texts(_TRANSFER_SERVER_INFO& info) {
    mem_free(info.nat_server_ip1);
    mem_free(info.nat_server_ip2);
    mem_free(info.relay_server_ip);
    info.nat_server_ip1 = info.nat_server_ip2 = info.relay_server_ip = nullptr;
}

}  // namespace cloud
