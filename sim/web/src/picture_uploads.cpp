/*
 * Accepts picture uploads, keeps them in memory under generated names and hands them out again. An
 * upload passes the query check first, then the check of its single form part, and only then is
 * stored; the answer is a short text starting with "OK&" or "ERROR&". One mutex guards both the
 * map and the counter.
 */
#include "picture_uploads.h"

#include <httplib.h>

#include <cctype>
#include <vector>

#include "sim/web_service.h"

namespace kx::sim {

namespace {

std::vector<std::string> split(const std::string& text, char mark) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(mark, start);
        // For the last piece end is npos, and substr cuts the oversized length at the end of the
        // text. Empty pieces are kept, so an empty text gives one empty piece.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// Checks the shape only, not whether the month and day exist.
bool is_day(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Only letters, digits, ".", "-" and "_" of a client's file name reach a stored name.
std::string safe_name(const std::string& name) {
    std::string out;
    for (const char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    return out.empty() ? "picture" : out;
}

bool known_part(const std::string& name) {
    return name == "image[]" || name == "editImage" || name == "afficheImage" ||
           name == "checkImage";
}

}  // namespace

// The three pairs must come in exactly this order, and their values are compared without URL
// decoding. The outputs are written only on success, which an empty result signals.
std::string check_upload_query(const std::string& query, const std::string& hash_word,
                               std::string& type, std::string& day) {
    const std::vector<std::string> pairs = split(query, '&');
    static const char* const keys[] = {"ImageType", "HappenTime", "Hash"};
    if (pairs.size() != 3) return "query";
    std::string values[3];
    for (size_t i = 0; i < 3; ++i) {
        const std::string prefix = std::string(keys[i]) + "=";
        if (pairs[i].rfind(prefix, 0) != 0) return "query";
        values[i] = pairs[i].substr(prefix.size());
    }
    if (values[0] != "1" && values[0] != "2") return "type";
    if (!is_day(values[1])) return "time";
    // Exact: an upper-case digest is not the service's.
    if (values[2] != md5_hex(hash_word + values[0] + values[1])) return "hash";
    type = values[0];
    day = values[1];
    return "";
}

std::string picture_uploads_t::upload(const httplib::Request& request, const std::string& hash_word,
                                      const std::string& address_base) {
    // Takes the raw target because the check depends on the order of the pairs, which the
    // library's parsed parameters do not keep.
    const auto q = request.target.find('?');
    std::string type, day;
    const std::string refused =
        check_upload_query(q == std::string::npos ? std::string() : request.target.substr(q + 1),
                           hash_word, type, day);
    if (!refused.empty()) return "ERROR&" + refused + ";";
    if (request.files.size() != 1) return "ERROR&file;";
    const auto& [part, file] = *request.files.begin();
    if (!known_part(part) || file.filename.empty()) return "ERROR&file;";
    std::lock_guard lock(mutex_);
    // The counter rises under the lock, so two uploads of the same file name on one day still get
    // different names.
    const std::string name = day + "_" + std::to_string(++count_) + "_" + safe_name(file.filename);
    pictures_[name] = {file.content_type, file.content, part};
    return "OK&" + name + ",;" + address_base + name;
}

std::optional<stored_picture_t> picture_uploads_t::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = pictures_.find(name);
    if (it == pictures_.end()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released.
    return it->second;
}

size_t picture_uploads_t::size() const {
    std::lock_guard lock(mutex_);
    return pictures_.size();
}

}  // namespace kx::sim
