#pragma once
// The picture upload "Inspect.aspx" and the pictures it stored. An upload is accepted only in
// the app's exact form: the query ImageType, HappenTime and Hash in that order (type 1 or 2, the
// day as yyyy-MM-dd, the lower-case MD5 of the hash word, the type and the day), and a
// multipart body of exactly one file part named "image[]", "editImage", "afficheImage" or
// "checkImage". A stored picture is answered "OK&<name>,;<address>" and served back at that
// address; anything else is answered "ERROR&<reason>;".
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace kx::sim {

struct stored_picture_t {
    std::string content_type;
    std::string bytes;
    std::string part_name;
};

class picture_uploads_t {
public:
    // Checks and stores one upload; `address_base` is what the stored name is appended to.
    // Returns the reply text.
    std::string upload(const httplib::Request& request, const std::string& hash_word,
                       const std::string& address_base);

    std::optional<stored_picture_t> find(const std::string& name) const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, stored_picture_t> pictures_;
    int count_ = 0;
};

// The reason an upload's query is refused ("" when it is the app's form); on success the three
// values are filled.
std::string check_upload_query(const std::string& query, const std::string& hash_word,
                               std::string& type, std::string& day);

}  // namespace kx::sim
