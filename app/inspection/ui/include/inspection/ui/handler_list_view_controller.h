#pragma once
// The handler picker, presented in its own navigation controller from a form's handler row: it
// asks the web service for the people who may handle the store's report ("GetHandlers"), lists
// them as contact rows, and posts kUserSelectedNotification with the chosen one, once, before
// it closes. Its cancel item closes it without posting. A failed request leaves the list empty
// and says nothing, unless its certificate was refused or its reply cannot be read (which an
// empty list would pass for a store without handlers). Also the handler row of the forms.
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "inspection/handler_list.h"
#include "platform/screen.h"
#include "platform/table_view_cell.h"

namespace platform {
class TableView;
}

namespace kx::app {

class KXWebCall;

class KXHandlerListViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit KXHandlerListViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXHandlerListViewController() override;

    std::shared_ptr<KXGroupNode> groupNode() const { return groupNode_; }
    void setGroupNode(std::shared_ptr<KXGroupNode> node) { groupNode_ = std::move(node); }
    KXHandlerListModel* model() const { return model_; }
    platform::TableView* tableView() const { return table_; }

    // Sends "GetHandlers" for the store `shopId`.
    void getHandler(qint64 shopId);
    // Posts the handler of row `row` and closes the picker; a second choice posts nothing.
    void chooseRow(int row);
    // Closes the picker without a choice.
    void cancelItemPressed();

signals:
    // The reply was read and the list replaced (empty after a failure).
    void handlersLoaded();

protected:
    void viewDidLoad() override;

private:
    void close();
    // The request failed, or its reply cannot be read: the list is emptied.
    void notLoaded(const QString& description);

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupNode_;
    KXHandlerListModel* model_;
    platform::TableView* table_ = nullptr;
    bool chosen_ = false;
};

// The handler row of the snapshot report and the task form: a text field that never edits,
// showing the chosen handler's nick name, and a button beside it; a touch on either asks the
// form to open the picker.
class KXSnapHandlerTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXSnapHandlerTableViewCell"); }
    explicit KXSnapHandlerTableViewCell(QWidget* parent = nullptr);

    QLineEdit* handlerTextField() const { return handlerTextField_; }
    QPushButton* selectedButton() const { return selectedButton_; }
    // Shows the handler's nick name (what the form does when the picker's event arrives).
    void showHandler(const KXUserInfo& handler);

signals:
    // The row asks its form to open the picker.
    void didSelectedView(platform::TableViewCell* cell, QLineEdit* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* handlerTextField_;
    QPushButton* selectedButton_;
};

}  // namespace kx::app
