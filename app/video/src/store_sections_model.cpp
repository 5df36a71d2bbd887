/*
 * Shows the stores of a group tree as lettered sections, with a filter and a name search on top.
 * setSections() fills sections_ and lays the same stores out in flat_, a plain list that the
 * search and the index titles walk. A filter builds a second set of sections in filtered_; a
 * search shows one section of matches, kept in searchHits_ as positions in flat_, and goes before
 * the filter when both are on. Changes to the shown rows run inside a model reset, because indexes
 * carry bare section and row numbers that would turn stale.
 */
#include "video/store_sections_model.h"

#include <QHash>
#include <algorithm>
#include <cstdint>

#include "core/pinyin.h"
#include "core/store_order.h"
#include "core/store_views.h"

namespace kx::app {

namespace {

const QString kCatchAll = QStringLiteral("#");

bool isDigitKey(const QString& key) {
    return key.size() == 1 && key.at(0) >= QLatin1Char('0') && key.at(0) <= QLatin1Char('9');
}

// Gives online/total, such as "3/5"; a null entry in the array adds to the total but not to the
// online part.
QString deviceText(const KXGroupNode& store) {
    qint64 online = 0;
    for (const auto& device : store.storeDevicesArray) online += device && device->isOnline;
    return QStringLiteral("%1/%2").arg(online).arg(store.storeDevicesArray.size());
}

}  // namespace

KXStoreSectionsModel::KXStoreSectionsModel(QObject* parent) : KXSectionsTreeModel(parent) {}

void KXStoreSectionsModel::load(std::shared_ptr<KXGroupNode> root) {
    // The number advances for a null root too, so a request still on its way cannot refill a model
    // that was just emptied. That path does not emit loaded().
    const quint64 generation = ++generation_;
    if (!root) return setSections({});
    requestSectionArray(root, this, [this, generation, root](const Sections& sections) {
        if (generation != generation_) return;  // a later load is under way
        setSections(withCatchAll(sections, *root));
        emit loaded();
    });
}

KXStoreSectionsModel::Sections KXStoreSectionsModel::sectionsOf(const KXGroupNode& root) {
    return withCatchAll(root.sectionArray(), root);
}

// Gathers the stores (groupType 1) that no section lists into a "#" section, so that they still
// show. With sections A, C and 5 the search for a place stops at 5, and the new section goes in at
// position 2, between C and 5.
KXStoreSectionsModel::Sections KXStoreSectionsModel::withCatchAll(Sections sections,
                                                                  const KXGroupNode& root) {
    // The listed stores by address, sorted: one block searched in place of a hash of nodes.
    std::vector<const KXGroupNode*> listed;
    for (const auto& section : sections)
        for (const auto& store : section) listed.push_back(store.get());
    std::sort(listed.begin(), listed.end());
    std::vector<Node> left;
    for (const auto& node : root.groupArray)
        if (node && node->groupType == 1 &&
            !std::binary_search(listed.begin(), listed.end(), node.get()))
            left.push_back(node);
    if (left.empty()) return sections;
    int at = 0;
    while (at < sections.size() && !sections.at(at).isEmpty() &&
           !isDigitKey(sections.at(at).first()->firstLetter) &&
           sections.at(at).first()->firstLetter != kCatchAll)
        ++at;
    // A "#" section already at this place is not doubled: its stores join the leftovers, are
    // sorted with them, and the merged list replaces it below.
    if (at < sections.size() && sections.at(at).first()->firstLetter == kCatchAll)
        for (const auto& store : sections.at(at)) left.push_back(store);
    else
        sections.insert(at, {});
    // In the store order, each name's key made once.
    std::vector<const QString*> names;
    names.reserve(left.size());
    for (const auto& store : left) names.push_back(&store->groupName);
    QList<Node> merged;
    merged.reserve(int(left.size()));
    for (const int position : positionsInStoreOrder(names)) {
        const Node& store = left[std::size_t(position)];
        // Written into the shared node, because a section's title is read from the firstLetter of
        // its first store; an old letter left there would show as the title.
        store->firstLetter = kCatchAll;
        merged.append(store);
    }
    sections[at] = merged;
    return sections;
}

// Replaces the content and drops the filter, but keeps the search text and state. What was derived
// from the old stores is cleared along with them, since it goes by positions in flat_.
void KXStoreSectionsModel::setSections(const Sections& sections) {
    beginResetModel();
    sections_ = sections;
    filtered_.clear();
    filteredActive_ = false;
    flat_.clear();
    folded_.clear();
    foldedStart_.clear();
    sectionKeys_.clear();
    int count = 0;
    for (const auto& section : sections_) count += section.size();
    flat_.reserve(std::size_t(count));
    sectionKeys_.reserve(std::size_t(sections_.size()));
    // The stores come in the store order, scattered over the heap: each one's node and then its
    // name's text are asked for some stores ahead, so that the reads of many overlap.
    std::vector<const KXGroupNode*> nodes;
    nodes.reserve(std::size_t(count));
    for (int s = 0; s < sections_.size(); ++s) {
        const QList<Node>& section = sections_.at(s);
        sectionKeys_.push_back(section.isEmpty() ? QString() : section.first()->firstLetter);
        for (const Node& store : section) nodes.push_back(store.get());
    }
    constexpr std::size_t ahead = 8;
    const KXPinyin pinyin;
    std::size_t at = 0;
    for (int s = 0; s < sections_.size(); ++s) {
        for (int r = 0; r < sections_.at(s).size(); ++r, ++at) {
            // The node is asked for 16 stores ahead and its text 8 ahead, since finding the text
            // already needs the node: store 20 has its node fetched at step 4 and its text at step
            // 12.
            if (at + 2 * ahead < nodes.size())
                __builtin_prefetch(&nodes[at + 2 * ahead]->groupName);
            if (at + ahead < nodes.size())
                __builtin_prefetch(nodes[at + ahead]->groupName.constData());
            const QString& name = nodes[at]->groupName;
            flat_.push_back({s, r, name, pinyin.firstUnitOfKey(name)});
        }
    }
    // Runs before endResetModel(), so that views asking for rows after the reset get hits that
    // point into the new flat_.
    runSearch();
    endResetModel();
}

// Keeps the stores whose groupParentId is in the set and drops sections left empty, so section
// numbers can differ from those in sections_. An empty set shows no stores at all, unlike
// clearFilter().
void KXStoreSectionsModel::applyFilter(const QSet<qint64>& parentIds) {
    beginResetModel();
    filtered_.clear();
    for (const auto& section : sections_) {
        QList<Node> kept;
        for (const auto& store : section)
            if (parentIds.contains(store->groupParentId)) kept.append(store);
        if (!kept.isEmpty()) filtered_.append(kept);
    }
    filteredActive_ = true;
    endResetModel();
}

void KXStoreSectionsModel::clearFilter() {
    beginResetModel();
    filtered_.clear();
    filteredActive_ = false;
    endResetModel();
}

void KXStoreSectionsModel::setSearchActive(bool active) {
    if (active == searchActive_) return;
    beginResetModel();
    searchActive_ = active;
    if (!active) searchText_.clear();
    runSearch();
    endResetModel();
}

// Text set while the search is off is kept but finds nothing until setSearchActive(true) runs it;
// switching the search off clears it.
void KXStoreSectionsModel::setSearchText(const QString& text) {
    beginResetModel();
    searchText_ = text;
    runSearch();
    endResetModel();
}

void KXStoreSectionsModel::runSearch() {
    searchHits_.clear();
    results_.clear();
    resultsMade_ = false;
    if (!searchActive_ || searchText_.isEmpty()) return;
    const QString needle = searchText_.toCaseFolded();
    // The joined text is made at the first search after a load: setSections() empties
    // foldedStart_, and its size 0 cannot equal flat_.size() + 1, which is at least 1.
    if (foldedStart_.size() != flat_.size() + 1) {
        folded_.clear();
        foldedStart_.clear();
        foldedStart_.reserve(flat_.size() + 1);
        for (const auto& entry : flat_) {
            foldedStart_.push_back(folded_.size());
            folded_ += entry.name.toCaseFolded();
        }
        // The closing entry gives the last name an end. Names "abc" and "bca" make "abcbca" with
        // starts 0, 3, 6: "ca" is found at 4, the next start is 6 at position 2, so entry 1 is the
        // hit. "cb" is found at 2 but would end at 4, past the start at 3, and is passed over.
        foldedStart_.push_back(folded_.size());
    }
    // Every place the text occurs, in list order; a place that runs into the next name is no
    // match, but a later one in the same name may be. The name of a place is found from the
    // last match's name onwards: matches come in list order.
    auto nameAt = foldedStart_.begin();
    for (int from = 0;;) {
        // The library's own search: a vector scan for one character, which is what a first
        // keystroke types.
        const int at = folded_.indexOf(needle, from);
        if (at < 0) break;
        nameAt = std::upper_bound(nameAt, foldedStart_.end(), at);
        if (at + needle.size() <= *nameAt) {
            searchHits_.push_back(int(nameAt - foldedStart_.begin()) - 1);
            // Goes on at the next name, so a store whose name holds the text twice is listed once.
            from = *nameAt;
        } else {
            from = at + 1;
        }
    }
}

const QList<KXStoreSectionsModel::Node>& KXStoreSectionsModel::searchResults() const {
    // The node list is built at the first call after a search and kept until runSearch() clears
    // it; a keystroke alone does not pay for it.
    if (!resultsMade_) {
        results_.reserve(int(searchHits_.size()));
        for (const int hit : searchHits_) results_.append(entryNode(flat_[std::size_t(hit)]));
        resultsMade_ = true;
    }
    return results_;
}

void KXStoreSectionsModel::setShowsStoreCount(bool shows) {
    if (shows == showsCount_) return;
    showsCount_ = shows;
    if (!sections_.isEmpty()) emit dataChanged(index(0, 0), index(0, 0), {countTextRole});
}

const KXStoreSectionsModel::Sections& KXStoreSectionsModel::shownSections() const {
    return filteredActive_ ? filtered_ : sections_;
}

KXStoreSectionsModel::Node KXStoreSectionsModel::store(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0) return nullptr;
    // Undoes the plus one from index(). Section or row numbers beyond what is shown now give
    // nullptr in place of a read past the end.
    const int section = int(index.internalId() - 1);
    if (searchActive_) {
        if (section != 0 || index.row() >= int(searchHits_.size())) return nullptr;
        return entryNode(flat_[std::size_t(searchHits_[std::size_t(index.row())])]);
    }
    const Sections& sections = shownSections();
    if (section >= sections.size() || index.row() >= sections.at(section).size()) return nullptr;
    return sections.at(section).at(index.row());
}

std::optional<std::pair<int, int>> KXStoreSectionsModel::placeForIndexTitle(
    const QString& title) const {
    if (title.isEmpty()) return std::nullopt;
    // Both cases are tried, and both lengths are checked below, because a change of case can
    // change the length: "ß" is one unit but becomes "SS" in upper case.
    const QString lower = title.toLower();
    const QString upper = title.toUpper();
    // A key begins with a one-unit title when its first unit is that unit; longer titles look
    // at the whole key.
    const bool oneUnit =
        lower.size() == 1 && upper.size() == 1 && !lower.at(0).isNull() && !upper.at(0).isNull();
    const KXPinyin pinyin;
    auto keyBegins = [&](const Entry& entry) {
        if (oneUnit)
            return !entry.pinyinFirst.isNull() &&
                   (entry.pinyinFirst == lower.at(0) || entry.pinyinFirst == upper.at(0));
        const QString key = pinyin.convertHanziToEnString(entry.name);
        return key.startsWith(lower) || key.startsWith(upper);
    };
    // Walks the stores in list order and stops at the first match. The title "#" stands for the
    // digit sections as well, while other titles are compared with the start of the name's key.
    for (const auto& entry : flat_) {
        const QString& section = sectionKeys_[std::size_t(entry.section)];
        const bool hit =
            title == kCatchAll ? section == kCatchAll || isDigitKey(section) : keyBegins(entry);
        // The entry's own section and row count in sections_; under a filter or a search the store
        // may stand elsewhere or not show, so placeOf() looks it up by address.
        if (hit) return placeOf(entryNode(entry).get());
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> KXStoreSectionsModel::placeOf(const KXGroupNode* store) const {
    if (searchActive_) {
        for (std::size_t r = 0; r < searchHits_.size(); ++r)
            if (entryNode(flat_[std::size_t(searchHits_[r])]).get() == store)
                return std::pair{0, int(r)};
        return std::nullopt;
    }
    const Sections& sections = shownSections();
    for (int s = 0; s < sections.size(); ++s)
        for (int r = 0; r < sections.at(s).size(); ++r)
            if (sections.at(s).at(r).get() == store) return std::pair{s, r};
    return std::nullopt;
}

int KXStoreSectionsModel::shownSectionCount() const {
    // The search shows its matches as one section, also when there are none.
    return searchActive_ ? 1 : int(shownSections().size());
}

// The section has to be below shownSectionCount(); index() and rowCount() check that before they
// call here.
int KXStoreSectionsModel::shownRowCount(int section) const {
    return searchActive_ ? int(searchHits_.size()) : int(shownSections().at(section).size());
}

QVariant KXStoreSectionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == 0) {
        if (index.row() >= shownSectionCount()) return {};
        QString key;
        if (!searchActive_) {
            const auto& section = shownSections().at(index.row());
            if (!section.isEmpty()) key = section.first()->firstLetter;
        }
        switch (role) {
            case Qt::DisplayRole:
            case sectionKeyRole:
                return key;
            case countTextRole:
                // The count speaks for the whole list, so it sits on the first section and goes
                // away while a filter or search shows a part.
                if (!searchActive_ && !filteredActive_ && showsCount_ && index.row() == 0)
                    return QStringLiteral("%1家店").arg(storeCount());
                return QString();
            default:
                return {};
        }
    }
    const Node node = store(index);
    if (!node) return {};
    switch (role) {
        case Qt::DisplayRole:
            return node->groupName;
        case groupIdRole:
            return node->groupId;
        case iconRole:
            return node->shopIconStr;
        case deviceTextRole:
            return deviceText(*node);
        case rowHeightRole:
            return 65;
        default:
            return {};
    }
}

}  // namespace kx::app
