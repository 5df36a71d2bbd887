#pragma once
// The account side of the service: "UpdateProfile" with an avatar sent inline (Base64, line
// breaks allowed) that the service stores and answers with an address of its own, and the
// statistics and attendance pages, which need a signed-in session (the cookie).
#include <optional>
#include <string>

#include "soap_operations.h"

namespace kx::sim {

// Replaces the plain "UpdateProfile": an "imageFile" that reads as Base64 of a JPEG or PNG
// picture is stored under a new name; any other text is taken as a picture name, as before.
void add_profile_operations(soap_operations_t& operations);

// The bytes of a Base64 text (carriage returns and line feeds skipped); nothing when it is not
// Base64.
std::optional<std::string> decode_base64(const std::string& text);

// The pages of the statistics and the attendance history: true when `path` is one of them, with
// the page's status and HTML; without a signed-in `user` the page is refused (401).
bool account_page(const std::string& path, const web_user_t* user, const web_model_t& model,
                  int& status, std::string& html);

}  // namespace kx::sim
