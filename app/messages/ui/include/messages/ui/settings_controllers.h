#pragma once
// The settings screen (the app's version, rows to the about page, feedback, the alarm sounds and
// the password change, and the sign-out button), the about page, the feedback screen and the
// alarm-sound list with its preview.
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextEdit>
#include <memory>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/form_submission.h"
#include "messages/alarm_sounds_model.h"
#include "messages/sign_out.h"
#include "platform/table_view.h"

namespace platform {
class AudioPlayer;
}

namespace kx::app {

class KXSettingsViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXSettingsViewController(const KXAppContext& context, QWidget* parent = nullptr);

    // Signs out: the stored password and the automatic sign-in go at once; once the chat account
    // logged off, back to the sign-in screen; a failed logoff shows its reason and stays. One
    // sign-out per press until its end, and none after it (KXFormSubmission).
    void exitBtnPressed();
    // The switch stands for nothing: it changes no setting and sends nothing.
    void switchOperation() {}

    QLabel* versionLabel() const { return versionLabel_; }
    QPushButton* exitButton() const { return exitButton_; }
    QCheckBox* pushSwitch() const { return pushSwitch_; }
    platform::TableView* tableView() const { return table_; }

signals:
    void signOutFailed(const QString& description);
    void returnedToSignIn();

protected:
    void viewDidLoad() override;

private:
    KXAppContext context_;
    KXSignOut signOut_;
    KXFormSubmission* submission_;
    QStandardItemModel rows_;
    platform::TableView* table_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QPointer<QCheckBox> pushSwitch_;
};

class KXAboutViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXAboutViewController(QWidget* parent = nullptr);

    QLabel* appNameLabel() const { return appNameLabel_; }
    QLabel* appVersionLabel() const { return appVersionLabel_; }
    QTextEdit* aboutUsTextView() const { return aboutUsTextView_; }

protected:
    void viewDidLoad() override;

private:
    QLabel* appNameLabel_ = nullptr;
    QLabel* appVersionLabel_ = nullptr;
    QTextEdit* aboutUsTextView_ = nullptr;
};

class KXFeedbackController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXFeedbackController(const KXAppContext& context, QWidget* parent = nullptr);

    // Checks the length and sends the text; while a send waits for its answer, and once the
    // feedback went, a press sends nothing more.
    void submitBtnPressed();
    bool isSending() const { return submission_->isSending(); }

    QTextEdit* textView() const { return textView_; }
    QPushButton* submitButton() const { return submitButton_; }

signals:
    void messageShown(const QString& text);

protected:
    void viewDidLoad() override;

private:
    void commitFeedback(const QString& text);
    void popToViewController();
    void show(const QString& text, int kind);

    KXAppContext context_;
    QTextEdit* textView_ = nullptr;
    QPushButton* submitButton_ = nullptr;
    KXFormSubmission* submission_;
};

class KXAlarmSoundsListController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXAlarmSoundsListController(QWidget* parent = nullptr);
    ~KXAlarmSoundsListController() override;

    // Marks the row chosen and plays its sound once from the start (a preview still playing,
    // also of the same row, ends first).
    void didSelectRow(int row);
    // A new player of the sound file of that name, prepared; none when the sound is missing or
    // unplayable.
    void loadBeepSound(const QString& file);

    KXAlarmSoundsModel& alarmSounds() { return sounds_; }
    platform::AudioPlayer* audioPlayer() const { return audioPlayer_.get(); }
    platform::TableView* tableView() const { return table_; }

signals:
    // The row's name, as shown.
    void previewStarted(const QString& name);

protected:
    void viewDidLoad() override;

private:
    KXAlarmSoundsModel sounds_;
    std::unique_ptr<platform::AudioPlayer> audioPlayer_;
    platform::TableView* table_ = nullptr;
};

}  // namespace kx::app
