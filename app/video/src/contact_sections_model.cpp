/*
 * Presents contacts as a two-level tree, with lettered sections above and people below, and
 * narrows them to one flat list while searching. setContacts builds the sections, with a fixed
 * store entry in front. It and both search setters rerun runSearch inside a model reset, so views
 * never see results that belong to older contacts or text. The lookups read through shown(),
 * except the jump to an index letter and the contact total, which use the full sections.
 */
#include "video/contact_sections_model.h"

#include "core/group_node.h"
#include "core/pinyin.h"

namespace kx::app {

// Also serves as a marker: runSearch leaves out rows with exactly this nickname, so the store
// entry is never a search result.
const QString KXContactSectionsModel::kStoreEntryName = QStringLiteral("门店通讯录");

KXContactSectionsModel::KXContactSectionsModel(QObject* parent) : KXSectionsTreeModel(parent) {}

// Sorts contacts into one bucket per section key, then drops the empty buckets. Sections follow
// the order of sectionKeys(), and contacts inside one keep their incoming order. Null contacts are
// skipped.
KXContactSectionsModel::Sections KXContactSectionsModel::sectionArray(
    const QList<Contact>& contacts) {
    const QStringList keys = KXGroupNode::sectionKeys();
    // Names that begin with no key land here, so sectionKeys() has to contain "#": without it the
    // index would be -1.
    const int catchAll = int(keys.indexOf(QStringLiteral("#")));
    QVector<QList<Contact>> members(keys.size());
    const KXPinyin pinyin;
    for (const Contact& contact : contacts) {
        if (!contact) continue;
        const QString key = pinyin.convertHanziToEnString(contact->nickName);
        int found = catchAll;
        for (int k = 0; k < keys.size(); ++k) {
            // Both cases are tried, so the match does not depend on the case of the converted
            // name. The first matching key wins.
            if (key.startsWith(keys.at(k).toLower()) || key.startsWith(keys.at(k).toUpper())) {
                found = k;
                break;
            }
        }
        members[found].append(contact);
    }
    Sections sections;
    for (int k = 0; k < keys.size(); ++k) {
        if (members.at(k).isEmpty()) continue;
        // Writes into the shared contact objects; the section headers and the "#" lookup in
        // placeForIndexTitle read this letter later.
        for (const Contact& contact : members.at(k)) contact->firstLetter = keys.at(k).toUpper();
        sections.append(members.at(k));
    }
    return sections;
}

void KXContactSectionsModel::setContacts(const QList<Contact>& contacts) {
    beginResetModel();
    auto entry = std::make_shared<KXUserInfo>();
    entry->nickName = kStoreEntryName;
    entry->isStoreContact = true;
    // The store entry is a section of its own at index 0, which puts the first lettered section at
    // index 1; data() counts on that.
    sections_ = Sections{{entry}} + sectionArray(contacts);
    runSearch();
    endResetModel();
}

// Leaving the search also clears its text, so the next search starts without old results.
void KXContactSectionsModel::setSearchActive(bool active) {
    if (active == searchActive_) return;
    beginResetModel();
    searchActive_ = active;
    if (!active) searchText_.clear();
    runSearch();
    endResetModel();
}

void KXContactSectionsModel::setSearchText(const QString& text) {
    beginResetModel();
    searchText_ = text;
    runSearch();
    endResetModel();
}

void KXContactSectionsModel::runSearch() {
    results_.clear();
    if (searchActive_ && !searchText_.isEmpty())
        for (const auto& section : sections_)
            for (const Contact& row : section)
                if (row->nickName != kStoreEntryName &&
                    (row->nickName.contains(searchText_, Qt::CaseInsensitive) ||
                     row->mobile.contains(searchText_, Qt::CaseInsensitive)))
                    results_.append(row);
    // There is one section even without a hit, so it can be empty; data() checks for that before
    // it asks for the first row.
    resultsAsSections_ = {results_};
}

// An internalId of 0 marks a section header; a contact row carries its section number plus one. Id
// 3 with row 0 is therefore the first contact of section 2. Positions past the end give null.
KXContactSectionsModel::Contact KXContactSectionsModel::contact(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0) return nullptr;
    const Sections& sections = shown();
    const int section = int(index.internalId() - 1);
    if (section >= sections.size() || index.row() >= sections.at(section).size()) return nullptr;
    return sections.at(section).at(index.row());
}

std::optional<std::pair<int, int>> KXContactSectionsModel::placeForIndexTitle(
    const QString& title) const {
    if (title.isEmpty() || searchActive_) return std::nullopt;
    const KXPinyin pinyin;
    std::optional<std::pair<int, int>> place;
    for (int s = 0; s < sections_.size(); ++s) {
        const auto& section = sections_.at(s);
        for (int r = 0; r < section.size(); ++r) {
            const QString key = pinyin.convertHanziToEnString(section.at(r)->nickName);
            // "#" is compared with the stored letter because it gathers names that begin with no
            // key, which a prefix test could not find.
            const bool hit = title == QLatin1String("#") ? section.at(r)->firstLetter == title
                                                         : key.startsWith(title.toLower()) ||
                                                               key.startsWith(title.toUpper());
            if (hit) {
                place = std::pair{s, r};
                // Ends only the rows of this section. A hit in a later section replaces this one,
                // so the store entry in section 0 yields to a lettered section that matches too.
                break;
            }
        }
    }
    return place;
}

int KXContactSectionsModel::shownSectionCount() const {
    return int(shown().size());
}

int KXContactSectionsModel::shownRowCount(int section) const {
    return int(shown().at(section).size());
}

QVariant KXContactSectionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == 0) {
        const Sections& sections = shown();
        if (index.row() >= sections.size()) return {};
        const auto& section = sections.at(index.row());
        // sectionArray gave the whole section one letter, so the first row speaks for it. Search
        // results mix letters and get no header.
        const QString key =
            searchActive_ || section.isEmpty() ? QString() : section.first()->firstLetter;
        switch (role) {
            case Qt::DisplayRole:
            case sectionKeyRole:
                return key;
            case countTextRole: {
                // The total appears once, on the first lettered section; row 0 belongs to the
                // store entry.
                if (searchActive_ || index.row() != 1) return QString();
                qint64 rows = 0;
                for (const auto& s : sections_) rows += s.size();
                return QStringLiteral("%1位联系人").arg(rows);
            }
            default:
                return {};
        }
    }
    const Contact row = contact(index);
    if (!row) return {};
    switch (role) {
        case Qt::DisplayRole:
            return row->nickName;
        case avatarRole:
            return row->avatar;
        case storeEntryRole:
            return row->isStoreContact;
        case rowHeightRole:
            return 65;
        default:
            return {};
    }
}

}  // namespace kx::app
