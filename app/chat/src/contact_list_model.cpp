#include "chat/contact_list_model.h"

#include <QPointer>
#include <algorithm>

#include "chat/vk_indexed_collation.h"

namespace kx::app {
namespace {

// A section's internal id is 0; a row's is its section + 1.
constexpr quintptr kContactSectionId = 0;

int contactSectionOf(const QString& username) {
    const int section = VKIndexedCollation::sectionForString(username);
    return section < 0 ? VKIndexedCollation::sectionForString(QStringLiteral("#")) : section;
}

}  // namespace

ContactListModel::ContactListModel(ImChatManager& chat, QObject* parent)
    : QAbstractItemModel(parent), chat_(chat) {
    chat_.addDelegate(this);
}

ContactListModel::~ContactListModel() {
    chat_.removeDelegate(this);
}

QString ContactListModel::me() const {
    return chat_.loginInfo().value(QStringLiteral("username")).toString();
}

void ContactListModel::reloadDataSource() {
    const QStringList blocked = chat_.blockedList();
    contactsSource_.clear();
    for (const ImBuddy& b : chat_.buddyList())
        if (!blocked.contains(b.username)) contactsSource_.push_back(b);
    if (!me().isEmpty()) {
        ImBuddy self;
        self.username = me();
        contactsSource_.push_back(self);
    }
    sortDataArray(contactsSource_);
}

void ContactListModel::refresh() {
    QPointer<ContactListModel> self(this);
    chat_.fetchBuddyList([self](const std::vector<ImBuddy>& list, const std::optional<ImError>& e) {
        if (!self) return;
        if (e) {
            emit self->hint(QStringLiteral("loadDataFailed"));
        } else {
            // The fetched list whole (the search finds blocked contacts too); the sections
            // leave the blocked ones out.
            self->contactsSource_ = list;
            if (!self->me().isEmpty()) {
                ImBuddy mine;
                mine.username = self->me();
                self->contactsSource_.push_back(mine);
            }
            self->sortDataArray(self->contactsSource_);
        }
        emit self->refreshFinished();
    });
}

void ContactListModel::sortDataArray(const std::vector<ImBuddy>& contacts) {
    const QStringList blocked = chat_.blockedList();
    const QStringList& titles = VKIndexedCollation::sectionTitles();
    std::vector<std::vector<ImBuddy>> lists(size_t(titles.size()));
    for (const ImBuddy& b : contacts)
        if (!blocked.contains(b.username)) lists[size_t(contactSectionOf(b.username))].push_back(b);
    for (auto& list : lists)
        std::stable_sort(list.begin(), list.end(), [](const ImBuddy& a, const ImBuddy& b) {
            return a.username.compare(b.username, Qt::CaseInsensitive) < 0;
        });
    beginResetModel();
    sections_.clear();
    sectionTitles_.clear();
    for (size_t i = 0; i < lists.size(); ++i)
        if (!lists[i].empty()) {
            sections_.push_back(std::move(lists[i]));
            sectionTitles_ << titles.at(int(i));
        }
    endResetModel();
}

void ContactListModel::setUnapplyCount(qint64 count) {
    unapplyCount_ = count;
    const QModelIndex row = index(applyRow, 0, index(kFixedSection, 0));
    emit dataChanged(row, row);
}

QString ContactListModel::usernameAt(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kContactSectionId) return {};
    const int section = int(index.internalId()) - 1;
    if (section < 1 || section > int(sections_.size())) return {};
    const auto& list = sections_[size_t(section - 1)];
    return index.row() < int(list.size()) ? list[size_t(index.row())].username : QString();
}

QModelIndex ContactListModel::indexOfContact(int section, int row) const {
    return index(row, 0, index(section, 0));
}

QString ContactListModel::chatRefusal(const QModelIndex& index) const {
    const QString name = usernameAt(index);
    return !me().isEmpty() && name == me() ? QStringLiteral("friend.notChatSelf") : QString();
}

void ContactListModel::deleteContact(const QModelIndex& index) {
    const QString name = usernameAt(index);
    if (name.isEmpty()) return;
    if (name == me()) {
        emit alert(QStringLiteral("friend.notDeleteSelf"));
        return;
    }
    QPointer<ContactListModel> self(this);
    chat_.removeBuddy(name, true, [self, name](const std::optional<ImError>& e) {
        if (!self) return;
        if (e) {
            emit self->deleteFailed(e->description);
            return;
        }
        self->chat_.removeConversation(name, true, true);
        for (size_t s = 0; s < self->sections_.size(); ++s) {
            auto& list = self->sections_[s];
            for (size_t r = 0; r < list.size(); ++r) {
                if (list[r].username != name) continue;
                self->beginRemoveRows(self->index(int(s) + 1, 0), int(r), int(r));
                list.erase(list.begin() + long(r));
                self->endRemoveRows();
                break;
            }
        }
        auto& source = self->contactsSource_;
        source.erase(std::remove_if(source.begin(), source.end(),
                                    [&](const ImBuddy& b) { return b.username == name; }),
                     source.end());
    });
}

void ContactListModel::blockContact(const QModelIndex& index) {
    const QString name = usernameAt(index);
    if (name.isEmpty() || name == me()) return;
    QPointer<ContactListModel> self(this);
    chat_.blockBuddy(name, 1, [self](const std::optional<ImError>& e) {
        if (self && e) emit self->hint(e->description);
    });
}

void ContactListModel::didUpdateBlockedList(const QStringList&) {
    reloadDataSource();
}

QModelIndex ContactListModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
        return row < 1 + int(sections_.size()) ? createIndex(row, 0, kContactSectionId)
                                               : QModelIndex();
    if (parent.internalId() != kContactSectionId) return {};
    if (row >= rowCount(parent)) return {};
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex ContactListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kContactSectionId) return {};
    return createIndex(int(child.internalId()) - 1, 0, kContactSectionId);
}

int ContactListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return 1 + int(sections_.size());
    if (parent.internalId() != kContactSectionId) return 0;
    if (parent.row() == kFixedSection) return kFixedRows;
    return int(sections_[size_t(parent.row() - 1)].size());
}

int ContactListModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == kContactSectionId) {
        if (role != Qt::DisplayRole) return {};
        return index.row() == kFixedSection ? QString() : sectionTitles_.at(index.row() - 1);
    }
    const int section = int(index.internalId()) - 1;
    if (section == kFixedSection) {
        static const char* const titles[] = {"title.apply", "title.group", "title.chatroomlist",
                                             "title.robotlist"};
        switch (role) {
            case Qt::DisplayRole:
                return QString::fromLatin1(titles[index.row()]);
            case PictureRole:
                return index.row() == applyRow ? QStringLiteral("newFriends")
                                               : QStringLiteral("VeskUIResource.bundle/group");
            case BadgeRole:
                return index.row() == applyRow ? QVariant(unapplyCount_) : QVariant();
            case FixedRowRole:
                return index.row();
            default:
                return {};
        }
    }
    const QString name = usernameAt(index);
    switch (role) {
        case Qt::DisplayRole:
        case UsernameRole:
            return name;
        case PictureRole:
            return QStringLiteral("VeskUIResource.bundle/user");
        default:
            return {};
    }
}

}  // namespace kx::app
