/*
 * Small rules for a group's details: the user's type, whether the add tile shows, and the member
 * count text.
 */
#include "chat/vk_group_details_layout.h"

namespace kx::app {

int VKGroupDetailsLayout::occupantType(const ImGroup& group, const QString& me) {
    // 0 means owner; an empty account name never counts as owner.
    return !me.isEmpty() && group.owner == me ? 0 : 1;
}

bool VKGroupDetailsLayout::showsAddTile(const ImGroup& group, int occupantType) {
    return occupantType == 0 ||
           group.groupSetting.groupStyle == ImGroupStyle::privateMemberCanInvite;
}

QString VKGroupDetailsLayout::occupantCountText(const ImGroup& group) {
    return QStringLiteral("%1 / %2")
        .arg(group.occupants.size())
        .arg(group.groupSetting.groupMaxUsersCount);
}

}  // namespace kx::app
