/*
 * Feeds the message hub a two-level tree: sections at the top, and below them the fixed entries,
 * the group entry and the conversations. hubConversationRows prepares the conversation rows from
 * the chat manager and the session, and setConversationRows swaps them in as a whole. Counts and
 * the video-only switch arrive through their own setters, each signalling the views. The internal
 * id of an index tells sections from rows, and index(), parent(), rowCount() and data() all depend
 * on that scheme.
 */
#include "messages/messages_hub_model.h"

#include "chatkit/vesk_pictures.h"
#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "messages/hub_rows.h"

namespace kx::app {

namespace {

// A section's top-level index carries no id; a row's carries its section + 1.
constexpr quintptr kHubSectionId = 0;

struct KXHubEntry {
    const char* image;
    const char* text;
    QColor plate;
};

// There is no range check here; the row must be 0 to 3, which entryData ensures. Entries 0 to 2
// belong to the first section and entry 3 to the group section.
const KXHubEntry& hubEntry(int row) {
    static const KXHubEntry entries[4] = {
        {"message_anannouncement.png", "公告", QColor(26, 144, 244)},
        {"message_device.png", "设备报警", QColor(234, 156, 20)},
        {"message_system.png", "系统消息", QColor(80, 201, 6)},
        {"message_device.png", "群组", QColor(234, 156, 20)},
    };
    return entries[row];
}

}  // namespace

// Builds one row per non-null conversation, newest first. The conversations are shared objects, so
// the changes made here to ext and the unread event flag are seen by their other holders as well.
std::vector<KXHubConversationRow> hubConversationRows(ImChatManager& chat,
                                                      const KXAppManager& session,
                                                      const QTimeZone& zone) {
    std::vector<KXHubConversationRow> rows;
    const auto conversations = sortedByLatestMessage(chat.conversations());
    const auto groups = chat.groupList();
    rows.reserve(conversations.size());
    for (const auto& conversation : conversations) {
        if (!conversation) continue;
        KXHubConversationRow row;
        row.conversation = conversation;
        row.model = std::make_shared<VeskConversationModel>(
            std::make_shared<KXHubConversation>(conversation));
        if (conversation->conversationType == ImConversationType::chat) {
            const auto contact = session.getUserInfoByIMUser(conversation->chatter);
            row.model->setTitle(contact->nickName);
            row.model->setAvatarURLPath(contact->avatar);
        } else if (conversation->conversationType == ImConversationType::groupChat) {
            const KXGroupRowLook look = groupRowLook(*conversation, groups);
            // groupRowLook has changed the conversation in memory; this passes the new ext on to
            // the chat manager.
            if (look.extChanged) chat.updateConversationExt(conversation);
            if (look.found) {
                row.model->setTitle(look.title);
                const QImage picture = veskPicture(look.pictureName);
                // Without a usable picture the row model keeps the avatar it already has.
                if (!picture.isNull()) row.model->setAvatarImage(picture);
            }
        }
        conversation->enableUnreadMessagesCountEvent = true;
        row.detail = latestMessageTitle(*conversation);
        row.time = latestMessageTime(*conversation, zone);
        rows.push_back(std::move(row));
    }
    return rows;
}

KXMessagesHubModel::KXMessagesHubModel(QObject* parent) : QAbstractItemModel(parent) {}

void KXMessagesHubModel::setOnlyVideo(bool onlyVideo) {
    if (onlyVideo == onlyVideo_) return;
    // Sections 1 and 2 come or go.
    if (onlyVideo) {
        beginRemoveRows({}, 1, 2);
        // The flag has to flip between the begin and end calls, because the section count follows
        // it and views expect the old count before and the new one after.
        onlyVideo_ = true;
        endRemoveRows();
    } else {
        beginInsertRows({}, 1, 2);
        onlyVideo_ = false;
        endInsertRows();
    }
}

void KXMessagesHubModel::setCounts(const QString& affiche, const QString& alarm,
                                   const QString& sysMsg) {
    counts_[afficheRow] = affiche;
    counts_[alarmRow] = alarm;
    counts_[systemMessageRow] = sysMsg;
    const QModelIndex section = index(entrySection, 0);
    // The range covers the three counted entries; the group entry has no badge to refresh.
    emit dataChanged(index(0, 0, section), index(2, 0, section), {BadgeRole});
}

QString KXMessagesHubModel::count(EntryRow row) const {
    return counts_[row];
}

void KXMessagesHubModel::setConversationRows(std::vector<KXHubConversationRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void KXMessagesHubModel::removeConversationRow(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    // In video-only mode the conversation section is not in the tree, so its index would be
    // invalid and the removal would be announced for the top level. The row is therefore dropped
    // without signals.
    if (onlyVideo_) {
        rows_.erase(rows_.begin() + row);
        return;
    }
    beginRemoveRows(index(conversationSection, 0), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

QModelIndex KXMessagesHubModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
        return row < sectionCount() ? createIndex(row, 0, kHubSectionId) : QModelIndex();
    if (parent.internalId() != kHubSectionId || parent.column() != 0) return {};
    if (row >= rowCount(parent)) return {};
    // The id stores the parent section, not the row: any row of section 2 gets id 3, and parent()
    // subtracts 1 to get back to section 2.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex KXMessagesHubModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kHubSectionId) return {};
    return createIndex(int(child.internalId() - 1), 0, kHubSectionId);
}

int KXMessagesHubModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return sectionCount();
    // Rows have no children, so anything but a section index in column 0 counts zero.
    if (parent.internalId() != kHubSectionId || parent.column() != 0) return 0;
    switch (parent.row()) {
        case entrySection:
            return 3;
        case groupSection:
            return 1;
        case conversationSection:
            return static_cast<int>(rows_.size());
        default:
            return 0;
    }
}

int KXMessagesHubModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant KXMessagesHubModel::data(const QModelIndex& index, int role) const {
    // Sections have no data of their own, and the subtraction below needs an id of at least 1.
    if (!index.isValid() || index.internalId() == kHubSectionId) return {};
    const int section = int(index.internalId() - 1);
    // Editable and height depend on the section alone, so they are answered before the row data is
    // looked up.
    if (role == EditableRole) return section == conversationSection;
    if (role == RowHeightRole) return section == conversationSection ? 60 : 65;
    if (section == entrySection) return entryData(index.row(), role);
    if (section == groupSection) return entryData(3, role);
    return conversationData(index.row(), role);
}

QVariant KXMessagesHubModel::entryData(int row, int role) const {
    if (row < 0 || row > 3) return {};
    const KXHubEntry& entry = hubEntry(row);
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromUtf8(entry.text);
        case ImageNameRole:
            return QString::fromLatin1(entry.image);
        case PlateColorRole:
            return entry.plate;
        case BadgeRole:
            // The group row has no count.
            return row < 3 ? counts_[row] : QString();
        default:
            return {};
    }
}

QVariant KXMessagesHubModel::conversationData(int row, int role) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    const KXHubConversationRow& r = rows_[size_t(row)];
    switch (role) {
        case Qt::DisplayRole:
            // The title is read from the row model at each call, while detail and time are texts
            // fixed when the row was built.
            return r.model ? r.model->title() : QString();
        case DetailRole:
            return r.detail;
        case TimeRole:
            return r.time;
        case ChatterRole:
            return r.conversation ? r.conversation->chatter : QString();
        default:
            return {};
    }
}

Qt::ItemFlags KXMessagesHubModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace kx::app
