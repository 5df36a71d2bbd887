#pragma once
// The address book's rows: one fixed entry leading to the store address book ("门店通讯录"), as
// a section of its own, then the company's contacts in A-Z sections by the pinyin key of their
// nick names (each section keeps the order of the contact list). A contact whose key begins
// with no section key (a name that starts with punctuation, an empty name) joins the "#"
// section, so every contact can be found. While a search is active the model shows one section:
// the contacts whose nick name or mobile number contains the text, ignoring case (never the
// store entry; an empty text matches nothing). Lives on the main thread.
#include <QList>
#include <QString>
#include <memory>

#include "core/user_info.h"
#include "video/sections_tree_model.h"

namespace kx::app {

class KXContactSectionsModel : public KXSectionsTreeModel {
    Q_OBJECT
public:
    using Contact = std::shared_ptr<KXUserInfo>;
    using Sections = QList<QList<Contact>>;

    enum Role {
        avatarRole = Qt::UserRole + 1,  // row: the avatar's address
        storeEntryRole,                 // row: true for the store address book's entry
        sectionKeyRole,                 // section: its key ("" for the store entry and search)
        countTextRole,                  // section: "%ld位联系人" on the first contact section
        rowHeightRole,                  // row: 65
    };

    static const QString kStoreEntryName;  // "门店通讯录"

    explicit KXContactSectionsModel(QObject* parent = nullptr);

    // The contact sections of `contacts` (sets each listed contact's `firstLetter`).
    static Sections sectionArray(const QList<Contact>& contacts);
    // Shows the store entry and the sections of `contacts`.
    void setContacts(const QList<Contact>& contacts);

    const Sections& sectionsList() const { return sections_; }
    const QList<Contact>& filterList() const { return results_; }
    void setSearchActive(bool active);
    bool isSearchActive() const { return searchActive_; }
    void setSearchText(const QString& text);

    // The contact of a row (null for a section or outside the rows).
    Contact contact(const QModelIndex& index) const;
    // The shown place of the first row of the sections whose nick name's pinyin key begins with
    // the title (of the last section that has one, as the list scrolls through them in order);
    // nothing when no shown row leads there.
    std::optional<std::pair<int, int>> placeForIndexTitle(const QString& title) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    int shownSectionCount() const override;
    int shownRowCount(int section) const override;

private:
    const Sections& shown() const { return searchActive_ ? resultsAsSections_ : sections_; }
    void runSearch();

    Sections sections_;
    QList<Contact> results_;
    Sections resultsAsSections_;
    bool searchActive_ = false;
    QString searchText_;
};

}  // namespace kx::app
