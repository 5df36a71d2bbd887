#pragma once
// The three ranking pages of the patrol reports ("ShopPatrol/ProblemReportsEx",
// "ShopPatrol/PatrolTypeReports", "ShopPatrol/InspectReportsEx"): each names the signed-in user
// and the range it was asked for and ranks the range's reports (stores by their open problems,
// inspection items by how often they were found, inspectors by their reports); without the
// session cookie it is refused (401). No page shows the session's cookie.
#include <string>

#include "sim/web_model.h"

namespace kx::sim {

// True when `path` is a ranking page, with the page's status and HTML for the range texts.
bool ranking_page(const std::string& path, const std::string& start_date,
                  const std::string& end_date, const web_user_t* user, const web_model_t& model,
                  int& status, std::string& html);

}  // namespace kx::sim
