#pragma once
// A list of records in alphabetical sections with a side index, where the user marks several:
// the records are the rows of a flat model (set by the subclass or the opener), grouped by the
// section title a role gives (`VKIndexedCollation`), ordered inside a section by their display
// text without regard to case. Only sections with records show, each with a 22-point grey header
// and its title in the index. The bar button "choose" starts marking and "down" ends it (with
// `defaultEditing` the table starts marking and the button finishes at once).
#include <QSortFilterProxyModel>
#include <functional>

#include "platform/screen.h"
#include "platform/section_proxy_model.h"
#include "platform/table_view.h"

namespace kx::app {

class VKChooseViewController : public platform::Screen {
    Q_OBJECT
public:
    // `sectionTitleRole`: the records' role that gives their section's title.
    explicit VKChooseViewController(int sectionTitleRole, QWidget* parent = nullptr);

    // The records (not owned).
    void setRecordsModel(QAbstractItemModel* records);
    // Null before the screen is loaded.
    platform::TableView* tableView() const { return table_; }
    bool defaultEditing() const { return defaultEditing_; }
    void setDefaultEditing(bool on) { defaultEditing_ = on; }

    // The section of a record of the records model (-1 without one), and its row in it.
    std::optional<platform::IndexPath> indexPathForRecord(const QModelIndex& record) const;
    QModelIndex recordAt(platform::IndexPath path) const;
    // The sections' titles in the side index.
    QStringList sectionIndexTitles() const;

    // Makes a row for a record; unset: a subtitle row with the display text.
    std::function<platform::TableViewCell*(platform::TableView& table, const QModelIndex& record)>
        cellForRecord;

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    // The bar button finished (or, for the subclass, its done button): pops the screen.
    virtual void doneAction();
    virtual void didSelectRecord(const QModelIndex& record) { (void)record; }

    QSortFilterProxyModel sorted_;
    platform::SectionProxyModel sections_;
    platform::TableView* table_ = nullptr;

private:
    void chooseAction();

    bool defaultEditing_ = false;
    bool choosing_ = false;
};

}  // namespace kx::app
