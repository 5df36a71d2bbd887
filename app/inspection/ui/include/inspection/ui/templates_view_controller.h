#pragma once
// The template picker: one row per template of the session's list (read once, when the screen
// loads), each with a button that folds out the template's description in place, one row at a
// time. Choosing a row posts kTemplatesSelectedNotification with the template and pops back.
#include <QAbstractListModel>
#include <QLabel>
#include <QToolButton>
#include <functional>

#include "core/app_context.h"
#include "inspection/ui/row_layouts.h"
#include "platform/label.h"
#include "platform/screen.h"
#include "platform/table_view_cell.h"

namespace platform {
class TableView;
}

namespace kx::app {

// The picker's rows: the templates with their layout records. The display text is the name,
// TableRole::RowHeight the record's height (rounded up), UserRole the template.
class KXTemplateListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TemplateRole = Qt::UserRole + 1 };
    explicit KXTemplateListModel(double screenWidth = kDefaultScreenWidth,
                                 QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Replaces the list; every row starts folded.
    void setList(const QList<std::shared_ptr<KXTemplateInfo>>& templates);
    QList<std::shared_ptr<KXTemplateInfo>> list() const { return list_; }
    const KXTemplateViewFrame& frame(int row) const { return expandedList_.at(row); }
    // Unfolds (or folds) row `row` and folds every other row.
    void setExpanded(int row, bool expanded);
    // Lays every row out again for the list's width (the heights follow the descriptions).
    void setScreenWidth(double screenWidth);

private:
    double width_;
    QList<std::shared_ptr<KXTemplateInfo>> list_;
    QList<KXTemplateViewFrame> expandedList_;
};

class KXTemplateViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXTemplateViewCell"); }
    explicit KXTemplateViewCell(QWidget* parent = nullptr);

    void setTempFrame(const KXTemplateViewFrame& frame);
    // The block told of each press of the fold-out button, with the new unfolded state.
    void setExpandedStatus(std::function<void(bool)> block) { expandedBlock_ = std::move(block); }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* commentLabel() const { return commentLabel_; }
    QToolButton* accessoryButton() const { return accessoryButton_; }
    void accessoryButtonTouch();

protected:
    // The record laid out again for the row's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    KXTemplateViewFrame frame_;
    QLabel* titleLabel_;
    QToolButton* accessoryButton_;
    platform::Label* commentLabel_;
    std::function<void(bool)> expandedBlock_;
};

class KXTemplatesViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit KXTemplatesViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXTemplatesViewController() override;

    KXTemplateListModel* model() const { return model_; }
    platform::TableView* tableView() const { return table_; }
    // Posts the choice of row `row` and pops back to the form.
    void chooseRow(int row);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXAppContext context_;
    KXTemplateListModel* model_;
    platform::TableView* table_ = nullptr;
};

}  // namespace kx::app
