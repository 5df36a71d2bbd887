/*
 * Implements four screens: settings, about, feedback and the choice of alarm sound. The settings
 * table is driven by a constant list whose segue names decide where a tap leads, and its button
 * signs the user out. Sign-out and feedback both run through a KXFormSubmission, which is begun
 * before the request and told the outcome afterwards, so that repeated presses are ignored. The
 * sound list marks the tapped entry as chosen and plays it as a preview.
 */
#include "messages/ui/settings_controllers.h"

#include <QCheckBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_info.h"
#include "core/app_manager.h"
#include "core/web_service_client.h"
#include "messages/feedback.h"
#include "messages/settings_timing.h"
#include "messages/ui/messages_scenes.h"
#include "platform/audio_file.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/table_roles.h"

namespace kx::app {

namespace {

// Model role that carries a row's segue name. An empty name marks the switch row, and both the
// cell factory and the tap handler depend on that.
constexpr int kSettingsSegueRole = Qt::UserRole + 1;

struct KXSettingsRow {
    const char* title;
    const char* segue;  // null: the switch row
};

// The order here is the order on screen. A new entry with a segue needs no further code in this
// table, but a second null entry would become another push switch.
constexpr KXSettingsRow kSettingsRows[] = {
    {"关于", "aboutPush"},           {"意见反馈", "feedbackPush"},
    {"报警铃声", "alarmSoundsPush"}, {"修改密码", "passwordModifyPush"},
    {"消息推送", nullptr},
};

QString settingsVersionText() {
    return QStringLiteral("V%1").arg(KXAppInfo::sharedAppInfo().bundleCurVersion);
}

}  // namespace

// ---- Settings.

KXSettingsViewController::KXSettingsViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent),
      context_(context),
      signOut_(context),
      submission_(new KXFormSubmission(this)) {
    setObjectName(kSettingsScene);
}

// Fills the model, then sets up the table, the version label and the sign-out button, and finally
// connects the sign-out result. exitBtnPressed relies on that connection to end the submission it
// begins.
void KXSettingsViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("设置"));
    for (const KXSettingsRow& row : kSettingsRows) {
        auto* item = new QStandardItem(QString::fromUtf8(row.title));
        // The null pointer of the switch row is turned into an empty string here, because
        // QString::fromLatin1 would give no distinct marker that the readers of this role test
        // for.
        item->setData(row.segue ? QString::fromLatin1(row.segue) : QString(), kSettingsSegueRole);
        item->setData(false, platform::TableRole::CanEdit);
        rows_.appendRow(item);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    table_ = new platform::TableView(platform::TableView::Style::Grouped, this);
    table_->setObjectName(QStringLiteral("settingsTable"));
    // No separators below the last row.
    table_->setTableFooterView(new QWidget);
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        const bool isSwitch = index.data(kSettingsSegueRole).toString().isEmpty();
        // Separate reuse identifiers keep the two kinds of cell apart: a cell carrying the
        // checkbox is never handed to a row that should show a disclosure arrow.
        const QString id =
            isSwitch ? QStringLiteral("settingsSwitchCell") : QStringLiteral("settingsCell");
        platform::TableViewCell* cell = table.dequeueCell(id);
        if (!cell) {
            cell = new platform::TableViewCell(platform::TableViewCell::Style::Value1, id);
            if (isSwitch) {
                auto* toggle = new QCheckBox;
                toggle->setObjectName(QStringLiteral("pushSwitch"));
                // Checked before the signal is connected, so setting the initial state does not
                // run switchOperation.
                toggle->setChecked(true);
                connect(toggle, &QCheckBox::toggled, this, [this] { switchOperation(); });
                cell->setAccessoryView(toggle);
                pushSwitch_ = toggle;
            } else {
                cell->setAccessoryType(platform::TableViewCell::Accessory::DisclosureIndicator);
            }
        }
        // Set for new and reused cells alike, since a reused one still carries the text of its
        // former row.
        cell->textLabel()->setText(index.data().toString());
        return cell;
    });
    table_->setModel(&rows_);
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        const QString segue = index.data(kSettingsSegueRole).toString();
        // Removes the highlight first, so the row is not left selected when the user comes back.
        // The segue name was read beforehand.
        if (auto path = table_->indexPathForSelectedRow()) table_->deselectRow(*path);
        // A tap on the switch row itself does nothing; only its checkbox reacts.
        if (!segue.isEmpty()) performSegue(segue);
    });
    layout->addWidget(table_, 1);
    versionLabel_ = new platform::Label(settingsVersionText(), this);
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(versionLabel_);
    exitButton_ = new QPushButton(QStringLiteral("退出登录"), this);
    exitButton_->setObjectName(QStringLiteral("exitButton"));
    exitButton_->setStyleSheet(KXFormSubmission::filledButtonStyle(
        QColor(0xe6, 0x43, 0x40), Qt::white,
        QStringLiteral("border-radius: 8px; min-height: 40px; margin: 0 16px;")));
    layout->addWidget(exitButton_);
    connect(exitButton_, &QPushButton::clicked, this, [this] { exitBtnPressed(); });
    submission_->addControl(exitButton_);
    // Ends what exitBtnPressed began. A set error means the sign-out failed: the submission is
    // marked failed, and the screen stays and shows the text. Without an error the navigation
    // returns to its root screen.
    connect(&signOut_, &KXSignOut::finished, this, [this](const std::optional<QString>& error) {
        if (error) {
            submission_->failed();
            platform::showHint(this, *error);
            emit signOutFailed(*error);
            return;
        }
        submission_->succeeded();
        // Outside a navigation controller there is nothing to pop, and returnedToSignIn is not
        // emitted either.
        if (platform::NavigationController* nav = navigationController()) {
            emit returnedToSignIn();
            nav->popToRoot(true);
        }
    });
}

// begin() refuses while an earlier sign-out is still running, so a double click starts just one.
// The finished handler in viewDidLoad reports the outcome back to submission_.
void KXSettingsViewController::exitBtnPressed() {
    if (!submission_->begin()) return;
    signOut_.start();
}

// ---- About.

KXAboutViewController::KXAboutViewController(QWidget* parent) : KXAnalyticsScreen(parent) {
    setObjectName(kAboutScene);
}

void KXAboutViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("关于"));
    const KXAppInfo& info = KXAppInfo::sharedAppInfo();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 24, 16, 16);
    appNameLabel_ = new platform::Label(info.bundleCurName, this);
    appNameLabel_->setObjectName(QStringLiteral("appNameLabel"));
    appNameLabel_->setAlignment(Qt::AlignCenter);
    // font() returns a copy, so the changes take effect only through setFont below.
    QFont big = appNameLabel_->font();
    big.setPixelSize(20);
    big.setBold(true);
    appNameLabel_->setFont(big);
    appVersionLabel_ = new platform::Label(settingsVersionText(), this);
    appVersionLabel_->setObjectName(QStringLiteral("appVersionLabel"));
    appVersionLabel_->setAlignment(Qt::AlignCenter);
    aboutUsTextView_ = new QTextEdit(this);
    aboutUsTextView_->setObjectName(QStringLiteral("aboutUsTextView"));
    aboutUsTextView_->setReadOnly(true);
    aboutUsTextView_->setAcceptRichText(false);
    // Set as plain text, so any markup characters in the description appear literally.
    aboutUsTextView_->setPlainText(info.aboutUs);
    layout->addWidget(appNameLabel_);
    layout->addWidget(appVersionLabel_);
    // The stretch factor gives the text all the height the two labels leave over.
    layout->addWidget(aboutUsTextView_, 1);
}

// ---- Feedback.

KXFeedbackController::KXFeedbackController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context), submission_(new KXFormSubmission(this)) {
    setObjectName(kFeedbackScene);
}

void KXFeedbackController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("意见反馈"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    textView_ = new QTextEdit(this);
    textView_->setObjectName(QStringLiteral("textView"));
    // Formatted text that is pasted in arrives as plain text, which matches toPlainText() when it
    // is submitted.
    textView_->setAcceptRichText(false);
    textView_->setPlaceholderText(QStringLiteral("请输入您的意见（2-200字）"));
    submitButton_ = new QPushButton(QStringLiteral("提交"), this);
    submitButton_->setObjectName(QStringLiteral("submitButton"));
    submitButton_->setStyleSheet(KXFormSubmission::filledButtonStyle(
        QColor(0x1a, 0x90, 0xf4), Qt::white,
        QStringLiteral("border-radius: 8px; min-height: 40px;")));
    layout->addWidget(textView_, 1);
    layout->addWidget(submitButton_);
    layout->addStretch(1);
    connect(submitButton_, &QPushButton::clicked, this, [this] { submitBtnPressed(); });
    submission_->addControl(submitButton_);
}

// Single exit for this screen's messages: 0 shows a success overlay, 1 an error, and other values
// a progress overlay. The text is also emitted in each case, so listeners hear progress messages
// as well as results.
void KXFeedbackController::show(const QString& text, int kind) {
    constexpr auto kNone = platform::ProgressOverlay::Backdrop::None;
    if (kind == 0)
        platform::showSuccess(this, text, kNone);
    else if (kind == 1)
        platform::showError(this, text, kNone);
    else
        platform::showProgress(this, text, 0.3, kNone);
    emit messageShown(text);
}

void KXFeedbackController::submitBtnPressed() {
    // One request until its answer, and none once the feedback went (the screen closes a moment
    // later): a press meanwhile would send the same text again.
    if (!submission_->takesPresses()) return;
    const QString text = textView_ ? textView_->toPlainText() : QString();
    // Checked before the submission begins, so a rejected length leaves the button usable and the
    // user can correct the text and press again.
    if (!feedbackLengthAccepted(text)) return show(QStringLiteral("字数在2-200以内"), 0);
    show(QStringLiteral("正在提交意见"), 2);
    commitFeedback(text);
}

// Expects the caller to have asked takesPresses() already, as it does not look at the result of
// begin(). Each answer then ends the submission with either failed(), which allows another try, or
// succeeded().
void KXFeedbackController::commitFeedback(const QString& text) {
    submission_->begin();
    QPointer<KXFeedbackController> self(this);
    context_.web().send(
        upFeedbackOperation(context_.session().credentials(), text), this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            // The service answered but did not take the feedback. This is handled like a failed
            // request, except that the message is a fixed text instead of the description that
            // came with the error.
            if (!feedbackAccepted(reply)) {
                self->submission_->failed();
                return self->show(QStringLiteral("意见反馈失败"), 1);
            }
            self->submission_->succeeded();
            self->show(QStringLiteral("意见反馈成功"), 0);
            // The screen stays open for the configured delay while the success message shows.
            // Because self is also the timer's context object, Qt drops the call if the screen is
            // destroyed first, so the lambda needs no check of its own.
            QTimer::singleShot(settingsTiming().feedbackCloseDelay, self,
                               [self] { self->popToViewController(); });
        },
        [self](const QString& description) {
            if (!self) return;
            self->submission_->failed();
            self->show(description, 1);
        });
}

void KXFeedbackController::popToViewController() {
    if (platform::NavigationController* nav = navigationController()) nav->popScreen(true);
}

// ---- The alarm sounds.

KXAlarmSoundsListController::KXAlarmSoundsListController(QWidget* parent)
    : KXAnalyticsScreen(parent) {
    setObjectName(kAlarmSoundsScene);
}

KXAlarmSoundsListController::~KXAlarmSoundsListController() = default;

// Loads the bundled sound list into the model, then shows it in a table whose tick marks come from
// the model's check state instead of being kept by the screen.
void KXAlarmSoundsListController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("报警铃声"));
    sounds_.configAlarmSound(KXAlarmSoundsModel::bundledListPath());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setObjectName(QStringLiteral("alarmSoundsTable"));
    table_->setRowHeight(50);
    table_->setUniformRowHeights(true);
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        platform::TableViewCell* cell = table.dequeueCell(QStringLiteral("ConfigurationCell"));
        if (!cell)
            cell = new platform::TableViewCell(platform::TableViewCell::Style::Value1,
                                               QStringLiteral("ConfigurationCell"));
        cell->textLabel()->setText(index.data().toString());
        // Both outcomes are assigned explicitly: a reused cell may still carry the tick of the row
        // it showed before.
        cell->setAccessoryType(index.data(Qt::CheckStateRole).toInt() == Qt::Checked
                                   ? platform::TableViewCell::Accessory::Checkmark
                                   : platform::TableViewCell::Accessory::None);
        return cell;
    });
    table_->setModel(&sounds_);
    connect(table_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { didSelectRow(index.row()); });
    layout->addWidget(table_);
}

// Records the choice first and then tries the preview, so a sound whose file cannot be loaded is
// still chosen. previewStarted is emitted only when playback really began.
void KXAlarmSoundsListController::didSelectRow(int row) {
    const QString name = sounds_.nameAt(row);
    // A null name means the model has no such row, so the current choice stays untouched.
    if (name.isNull()) return;
    sounds_.choose(row);
    loadBeepSound(sounds_.fileAt(row));
    if (audioPlayer_ && audioPlayer_->play()) emit previewStarted(name);
}

void KXAlarmSoundsListController::loadBeepSound(const QString& file) {
    if (file.isEmpty()) return;
    // The previous preview ends with its player.
    audioPlayer_.reset();
    const QString path = KXAlarmSoundsModel::soundFilePath(file);
    // The old player is already gone here, so audioPlayer_ is empty and didSelectRow plays
    // nothing.
    if (path.isNull()) return;
    // Kept in a local until the file has loaded. If loading fails, this player is discarded and
    // audioPlayer_ stays empty, so a non-null audioPlayer_ holds a loaded sound.
    auto player = std::make_unique<platform::AudioPlayer>();
    if (player->load(path)) audioPlayer_ = std::move(player);
}

}  // namespace kx::app
