#pragma once
// The events the inspection pickers post on the default notification centre; the forms that
// opened them observe them.
namespace kx::app {

// Object: the chosen template (std::shared_ptr<KXTemplateInfo>); no user info.
inline constexpr const char* kTemplatesSelectedNotification = "kTemplatesSelectedNotification";
// Object: the chosen handler (std::shared_ptr<KXUserInfo>); no user info.
inline constexpr const char* kUserSelectedNotification = "kUserSelectedNotification";

}  // namespace kx::app
