#pragma once
// The unread counts the sign-in chain and the list screens keep in the user defaults as decimal
// texts, and what the home shows of them: the task and report badges of the feature menu and the
// mark of the messages tab.
#include <QString>

namespace platform {
class UserDefaults;
}

namespace kx::app {

inline constexpr const char* kTaskUnreadCountKey = "kTaskUnreadCount";
inline constexpr const char* kReportUnreadCountKey = "kReportUnreadCount";
inline constexpr const char* kAfficheUnreadCountKey = "kAfficheUnreadCount";
inline constexpr const char* kAlarmUnreadCountKey = "kAlarmUnreadCount";
inline constexpr const char* kSysMsgUnreadCountKey = "kSysMsgUnreadCount";

// The count's integer value: an absent or unreadable text counts as 0.
qint64 unreadCountValue(const QString& text);
// The stored text of a count (null when absent).
QString unreadCountText(const platform::UserDefaults& defaults, const char* key);

// What a count badge shows: the text when its value is not 0, else nothing (a null text).
QString countBadgeValue(const QString& text);

// The messages tab's mark: "" (a dot without a number) when the announcement, alarm and system
// message counts add up to 1 or more; a null text (no badge) otherwise.
QString messagesTabMark(const platform::UserDefaults& defaults);

}  // namespace kx::app
