/*
 * Lets the user choose a start and an end time and hands the pair to a completion block.
 * presentDatePicker finds or builds the picker inside a navigation controller, stores the block
 * and only then presents it. viewDidLoad builds the form, where each picker updates its own label.
 * Done checks the range and either reports an error and stays open, or dismisses and passes the
 * range on; cancel dismisses without running the block.
 */
#include "core/ui/date_picker_controller.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "core/date_range.h"
#include "core/ui/core_scenes.h"
#include "core/ui/navigation_controllers.h"
#include "platform/date_formatter.h"
#include "platform/label.h"
#include "platform/progress_overlay.h"

namespace kx::app {

KXDatePickerController::KXDatePickerController(QWidget* parent) : KXAnalyticsScreen(parent) {
    setObjectName(QStringLiteral("KXDatePickerController"));
}

QString KXDatePickerController::selectedDate(const QDateTime& date) {
    return dayText(date);
}

void KXDatePickerController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    // The inherited appear and disappear handlers use this title as the page name in the usage
    // log.
    setTitle(QStringLiteral("选择日期"));
    navigationItem()->setLeftItem(QStringLiteral("取消"), [this] { cancelBarPressed(); });
    navigationItem()->setRightItem(QStringLiteral("完成"), [this] { doneBarPressed(); });

    // Both initial values come from a single reading of the clock, so start and end belong to the
    // same moment.
    const KXDateRange range = initialDateRange(platform::now());
    auto makePicker = [this](const QString& name, const QDateTime& value) {
        auto* picker = new QDateTimeEdit(value, this);
        picker->setObjectName(name);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        picker->setCalendarPopup(true);
        return picker;
    };
    startDatePicker_ = makePicker(QStringLiteral("startDatePicker"), range.start);
    endDatePicker_ = makePicker(QStringLiteral("endDatePicker"), range.end);
    // The label gets its first text here because the picker received its value in the constructor,
    // before the change signal is connected.
    startDateLabel_ = new platform::Label(selectedDate(range.start), this);
    startDateLabel_->setObjectName(QStringLiteral("startDateLabel"));
    endDateLabel_ = new platform::Label(selectedDate(range.end), this);
    endDateLabel_->setObjectName(QStringLiteral("endDateLabel"));
    connect(startDatePicker_, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& d) { startDateLabel_->setText(selectedDate(d)); });
    connect(endDatePicker_, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& d) { endDateLabel_->setText(selectedDate(d)); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* form = new QFormLayout;
    form->addRow(new platform::Label(QStringLiteral("开始时间"), this), startDateLabel_);
    form->addRow(new platform::Label(this), startDatePicker_);
    form->addRow(new platform::Label(QStringLiteral("结束时间"), this), endDateLabel_);
    form->addRow(new platform::Label(this), endDatePicker_);
    layout->addLayout(form);
    layout->addStretch(1);
}

void KXDatePickerController::cancelBarPressed() {
    dismiss(true);
}

void KXDatePickerController::doneBarPressed() {
    const KXDateRange range{startDatePicker_->dateTime(), endDatePicker_->dateTime()};
    // A refused range leaves the screen open with both values intact, so the user can correct them
    // and press done again.
    if (const std::optional<QString> error = dateRangeError(range)) {
        platform::showError(this, *error);
        emit rangeRefused(*error);
        return;
    }
    // The closure holds copies of the block and the range and does not capture this, so it stays
    // valid even if the picker is destroyed during dismissal. An empty block is allowed and
    // skipped.
    TimeBlock block = timeBlock_;
    dismiss(true, [block, range] {
        if (block) block({range.start, range.end});
    });
}

// Returns the presented picker, or null when there is no presenting screen or the scene does not
// hold a KXDatePickerController as its root. The pointer is for observing only, since the picker
// belongs to its navigation controller.
KXDatePickerController* presentDatePicker(platform::Screen* from,
                                          KXDatePickerController::TimeBlock completion) {
    if (!from) return nullptr;
    std::unique_ptr<platform::Screen> nav;
    if (platform::Storyboard* board = from->storyboard())
        nav = board->instantiate(kDatePickerNavScene);
    // Covers both a screen without a storyboard and a board that yields nothing for the scene.
    if (!nav) nav = std::make_unique<KXSecondNavController>(new KXDatePickerController);
    auto* stack = qobject_cast<platform::NavigationController*>(nav.get());
    auto* picker = stack ? qobject_cast<KXDatePickerController*>(stack->rootScreen()) : nullptr;
    // Nothing has been presented yet, and the unique_ptr destroys the unused controller on this
    // return.
    if (!picker) return nullptr;
    picker->finishedWithTimeBlock(std::move(completion));
    // release() hands the controller over to the presentation; keeping ownership here would delete
    // it at the end of this function.
    from->present(nav.release(), true);
    return picker;
}

}  // namespace kx::app
