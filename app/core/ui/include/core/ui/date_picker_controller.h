#pragma once
// The dialog through which list screens (tasks, reports, alarms, device recordings) let the user
// choose a range of days. Callers present it inside its navigation stack ("datePickerNav") and
// give it the completion; done calls the completion with [start, end] once the dialog is gone,
// an end before the start is refused, and cancel never calls back.
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLabel>
#include <functional>

#include "core/ui/analytics_screen.h"

namespace kx::app {

class KXDatePickerController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    using TimeBlock = std::function<void(const QList<QDateTime>& range)>;

    explicit KXDatePickerController(QWidget* parent = nullptr);

    void finishedWithTimeBlock(TimeBlock block) { timeBlock_ = std::move(block); }
    static QString selectedDate(const QDateTime& date);

    QLabel* startDateLabel() const { return startDateLabel_; }
    QLabel* endDateLabel() const { return endDateLabel_; }
    QDateTimeEdit* startDatePicker() const { return startDatePicker_; }
    QDateTimeEdit* endDatePicker() const { return endDatePicker_; }

public slots:
    void cancelBarPressed();
    void doneBarPressed();

signals:
    // The refusal of a range was shown.
    void rangeRefused(const QString& text);

protected:
    void viewDidLoad() override;

private:
    QLabel* startDateLabel_ = nullptr;
    QLabel* endDateLabel_ = nullptr;
    QDateTimeEdit* startDatePicker_ = nullptr;
    QDateTimeEdit* endDatePicker_ = nullptr;
    TimeBlock timeBlock_;
};

// Makes the picker in its navigation stack from `from`'s storyboard (or directly), gives it
// `completion` and presents it over `from`, animated. Returns the picker.
KXDatePickerController* presentDatePicker(platform::Screen* from,
                                          KXDatePickerController::TimeBlock completion);

}  // namespace kx::app
