#pragma once
// Alerts and action sheets that never block: shown over the top screen like any presented screen,
// they answer through the handlers of their actions. A press dismisses the alert first and then
// runs the pressed action's handler. Tests press the buttons like a user. The title and the
// message show as written (a server's text too); a text taller than the window scrolls, so the
// buttons stay in reach.
#include <QList>
#include <QString>
#include <functional>

#include "platform/screen.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace platform {

class AlertController : public Screen {
    Q_OBJECT
public:
    enum class Style { Alert, ActionSheet };
    enum class ActionStyle { Default, Cancel, Destructive };

    // A null title or message is left out.
    AlertController(const QString& title, const QString& message, Style style = Style::Alert);
    ~AlertController() override;

    // Adds a button; returns its index (in the order added).
    int addAction(const QString& title, ActionStyle style = ActionStyle::Default,
                  std::function<void()> handler = {});
    // A text field (alerts only), set up by `configure`.
    QLineEdit* addTextField(const std::function<void(QLineEdit*)>& configure = {});
    QList<QLineEdit*> textFields() const { return fields_; }

    Style style() const { return style_; }
    QString alertTitle() const { return title_; }
    QString message() const { return message_; }
    int actionCount() const { return actions_.size(); }
    QString actionTitle(int index) const;
    QPushButton* button(int index) const;
    void setActionEnabled(int index, bool enabled);

    // Shows the alert over `over` (null: the key window's top screen). False when there is no
    // window to show it in; the alert is then deleted.
    bool show(Screen* over = nullptr);

protected:
    void viewDidLoad() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Action {
        QString title;
        ActionStyle style;
        std::function<void()> handler;
        QPushButton* button = nullptr;
        bool enabled = true;
    };
    void press(int index);
    void placePanel();

    QString title_;
    QString message_;
    Style style_;
    QList<Action> actions_;
    QList<QLineEdit*> fields_;
    QWidget* panel_ = nullptr;
    // The title and the message, scrolling when they do not fit the window.
    QScrollArea* texts_ = nullptr;
};

// The older alert and sheet forms, answering with the index of the pressed button.
// Alert: the cancel button (when given) is index 0, the others follow in order.
AlertController* showAlert(const QString& title, const QString& message, const QString& cancelTitle,
                           const QStringList& otherTitles, std::function<void(int)> clicked,
                           Screen* over = nullptr);
// Sheet: the destructive button (when given) first, then the others, the cancel button last.
AlertController* showActionSheet(const QString& title, const QString& cancelTitle,
                                 const QString& destructiveTitle, const QStringList& otherTitles,
                                 std::function<void(int)> clicked, Screen* over = nullptr);

// The top screen of the key window: what a screen-less alert or overlay shows over.
Screen* topScreenOfKeyWindow();

}  // namespace platform
