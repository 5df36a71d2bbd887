/*
 * Builds the contact list: a first section of fixed rows, then the contacts grouped under
 * collation titles. reloadDataSource takes the chat manager's current lists and refresh fetches a
 * new one; both fill contactsSource_ and hand it to sortDataArray, which builds the sections shown
 * through VeskUsersListModel. The account itself and blocked contacts are kept out of those
 * sections, and a change to the blocked list rebuilds them. Deleting and blocking go by username
 * rather than by index, because rows can move before the service answers.
 */
#include "chat/contact_list_model.h"

#include <QPointer>
#include <algorithm>

#include "chat/vk_indexed_collation.h"
#include "core/im_error_text.h"

namespace kx::app {
namespace {

// The signed-in account, which a server's list of contacts may name too.
bool isMe(const QString& mine, const ImBuddy& b) {
    return !mine.isEmpty() && b.username == mine;
}

// A name that fits no section goes under #, which must be among the titles, as the result indexes
// the buckets in sortDataArray.
int contactSectionOf(const QString& username) {
    const int section = VKIndexedCollation::sectionForString(username);
    return section < 0 ? VKIndexedCollation::sectionForString(QStringLiteral("#")) : section;
}

}  // namespace

ContactListModel::ContactListModel(ImChatManager& chat, QObject* parent)
    : VeskUsersListModel(parent), chat_(chat) {
    // Before the first load: the fixed rows and no contact section.
    setUserSections({}, {});
    setFirstSectionRowCount(kFixedRows);
    chat_.addDelegate(this);
}

ContactListModel::~ContactListModel() {
    chat_.removeDelegate(this);
}

QString ContactListModel::me() const {
    return chat_.loginInfo().value(QStringLiteral("username")).toString();
}

// Works at once from buddyList and blockedList; refresh is the one that fetches and waits for an
// answer.
void ContactListModel::reloadDataSource() {
    const QStringList blocked = chat_.blockedList();
    const QString mine = me();
    contactsSource_.clear();
    for (const ImBuddy& b : chat_.buddyList())
        if (!blocked.contains(b.username) && !isMe(mine, b)) contactsSource_.push_back(b);
    sortDataArray(contactsSource_);
}

void ContactListModel::refresh() {
    QPointer<ContactListModel> self(this);
    chat_.fetchBuddyList([self](const std::vector<ImBuddy>& list, const std::optional<ImError>& e) {
        if (!self) return;
        // A failure leaves the present rows in place; refreshFinished is emitted either way, so a
        // waiting view can stop.
        if (e) {
            emit self->hint(QStringLiteral(QT_TRANSLATE_NOOP("contactText", "loadDataFailed")));
        } else {
            // The fetched list but the account itself (the search finds blocked contacts
            // too); the sections leave the blocked ones out.
            const QString mine = self->me();
            self->contactsSource_.clear();
            for (const ImBuddy& b : list)
                if (!isMe(mine, b)) self->contactsSource_.push_back(b);
            self->sortDataArray(self->contactsSource_);
        }
        emit self->refreshFinished();
    });
}

void ContactListModel::sortDataArray(const std::vector<ImBuddy>& contacts) {
    const QStringList blocked = chat_.blockedList();
    const QStringList& titles = VKIndexedCollation::sectionTitles();
    // One bucket per title, at the same index, so the title of a filled bucket is found again
    // below. Empty buckets give no section, hence section numbers need not match title indexes.
    std::vector<std::vector<ImBuddy>> lists(size_t(titles.size()));
    const QString mine = me();
    for (const ImBuddy& b : contacts)
        if (!blocked.contains(b.username) && !isMe(mine, b))
            lists[size_t(contactSectionOf(b.username))].push_back(b);
    QStringList sectionTitles;
    std::vector<UserRows> sections;
    for (size_t i = 0; i < lists.size(); ++i) {
        std::vector<ImBuddy>& list = lists[i];
        if (list.empty()) continue;
        // Ordered by username without regard to case, not by the nickname shown: Bea comes before
        // bob within one section.
        std::stable_sort(list.begin(), list.end(), [](const ImBuddy& a, const ImBuddy& b) {
            return a.username.compare(b.username, Qt::CaseInsensitive) < 0;
        });
        UserRows rows;
        rows.reserve(list.size());
        for (const ImBuddy& b : list) {
            auto row = std::make_shared<VeskUserModel>(b);
            // displayName_ is optional; when it is unset or returns an empty text, no nickname is
            // set on the row here.
            const QString shown = displayName_ ? displayName_(b.username) : QString();
            if (!shown.isEmpty()) row->setNickname(shown);
            rows.push_back(std::move(row));
        }
        sections.push_back(std::move(rows));
        sectionTitles << titles.at(int(i));
    }
    setUserSections(sectionTitles, std::move(sections));
}

void ContactListModel::setUnapplyCount(qint64 count) {
    // The count is shown as the badge of the apply row, so only that row is announced as changed.
    unapplyCount_ = count;
    firstSectionRowChanged(applyRow);
}

QString ContactListModel::usernameAt(const QModelIndex& index) const {
    // Contact rows are children of a section row, so an index without a parent names no contact.
    // An index from another model, such as a proxy, is refused too and must be mapped first.
    if (!index.isValid() || index.model() != this || !index.parent().isValid()) return {};
    const std::shared_ptr<IUserModel> row = userModelAt(index.parent().row(), index.row());
    return row ? row->buddy().username : QString();
}

QModelIndex ContactListModel::indexOfContact(int section, int row) const {
    return rowIndex(section, row);
}

QString ContactListModel::chatRefusal(const QModelIndex& index) const {
    // The result is null when there is no objection to the chat, and also when the index names no
    // contact.
    const QString name = usernameAt(index);
    return !me().isEmpty() && name == me()
               ? QStringLiteral(QT_TRANSLATE_NOOP("contactText", "friend.notChatSelf"))
               : QString();
}

void ContactListModel::deleteContact(const QModelIndex& index) {
    const QString name = usernameAt(index);
    if (name.isEmpty()) return;
    if (name == me()) {
        emit alert(QStringLiteral(QT_TRANSLATE_NOOP("contactText", "friend.notDeleteSelf")));
        return;
    }
    QPointer<ContactListModel> self(this);
    chat_.removeBuddy(name, true, [self, name](const std::optional<ImError>& e) {
        if (!self) return;
        if (e) {
            emit self->deleteFailed(imErrorText(*e));
            return;
        }
        // Cleanup starts only after the service has confirmed the removal: first the conversation,
        // then the row, then contactsSource_, so that the list behind the rows no longer names the
        // contact.
        self->chat_.removeConversation(name, true, true);
        // The row may have moved while the service answered: found again by its name.
        for (int s = kUsersSection; s < self->rowCount(); ++s) {
            const int rows = self->rowCount(self->index(s, 0));
            for (int r = 0; r < rows; ++r) {
                if (self->userModelAt(s, r)->buddy().username != name) continue;
                self->removeUserRow(s, r);
                // Leaves the row loop after a removal, as rows no longer holds the right count;
                // the outer loop reads rowCount anew.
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
    // Success changes nothing here: the sections are rebuilt when didUpdateBlockedList is called.
    chat_.blockBuddy(name, 1, [self](const std::optional<ImError>& e) {
        if (self && e) emit self->hint(imErrorText(*e));
    });
}

void ContactListModel::didUpdateBlockedList(const QStringList&) {
    reloadDataSource();
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    // Contact rows show the person picture; the fixed rows name theirs.
    if (role == PictureRole && index.isValid() && index.parent().isValid() &&
        index.parent().row() != kFixedSection)
        return QStringLiteral("VeskUIResource.bundle/user");
    return VeskUsersListModel::data(index, role);
}

QVariant ContactListModel::firstSectionData(int row, int role) const {
    // Indexed by row, so the order must follow the fixed row numbers and there must be at least
    // kFixedRows titles. They are keys, not yet translated.
    static const char* const titles[] = {QT_TRANSLATE_NOOP("contactText", "title.apply"),
                                         QT_TRANSLATE_NOOP("contactText", "title.group"),
                                         QT_TRANSLATE_NOOP("contactText", "title.chatroomlist"),
                                         QT_TRANSLATE_NOOP("contactText", "title.robotlist")};
    if (row < 0 || row >= kFixedRows) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromLatin1(titles[row]);
        case PictureRole:
            return row == applyRow ? QStringLiteral("newFriends")
                                   : QStringLiteral("VeskUIResource.bundle/group");
        case BadgeRole:
            return row == applyRow ? QVariant(unapplyCount_) : QVariant();
        case FixedRowRole:
            return row;
        default:
            return {};
    }
}

}  // namespace kx::app
