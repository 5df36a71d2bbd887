/*
 * Holds two small widgets: a ring that shows progress between 0 and 1, and a search field with a
 * cancel button. The ring's setters store a value and call update(), and paintEvent() works out
 * the geometry afresh from the widget's size. The search bar passes its line edit's signals on as
 * its own.
 */
#include "platform/small_views.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

namespace platform {

CircularProgressView::CircularProgressView(QWidget* parent) : QWidget(parent) {}

void CircularProgressView::setProgress(double progress) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    update();
}

void CircularProgressView::setThicknessRatio(double ratio) {
    thickness_ = std::clamp(ratio, 0.01, 1.0);
    update();
}

void CircularProgressView::setRoundedEnds(bool rounded) {
    rounded_ = rounded;
    update();
}

void CircularProgressView::setColours(const QColor& track, const QColor& progress) {
    track_ = track;
    bar_ = progress;
    update();
}

void CircularProgressView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(width(), height()) / 2.0;
    const double pen = std::max(1.0, radius * thickness_);
    // A stroke is centred on its outline, so the ring is inset by half the pen. In a 100 by 100
    // widget with thickness 0.2 the pen is 10 and the ring a 90 wide square at (5, 5), which keeps
    // the stroke inside.
    const QRectF ring(width() / 2.0 - radius + pen / 2, height() / 2.0 - radius + pen / 2,
                      2 * radius - pen, 2 * radius - pen);
    p.setPen(QPen(track_, pen));
    p.drawEllipse(ring);
    // Ending here keeps a round cap from showing as a dot at zero progress.
    if (progress_ <= 0) return;
    p.setPen(QPen(bar_, pen, Qt::SolidLine, rounded_ ? Qt::RoundCap : Qt::FlatCap));
    // From twelve o'clock, clockwise (Qt counts sixteenths of a degree, counter-clockwise).
    p.drawArc(ring, 90 * 16, -static_cast<int>(progress_ * 360 * 16));
}

SearchBar::SearchBar(QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), cancel_(new QPushButton(tr("取消"), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(field_, 1);
    layout->addWidget(cancel_);
    field_->setClearButtonEnabled(true);
    field_->setPlaceholderText(tr("搜索"));
    connect(field_, &QLineEdit::textChanged, this, &SearchBar::textChanged);
    connect(field_, &QLineEdit::returnPressed, this,
            [this] { emit searchPressed(field_->text()); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // Clearing first means that listeners get textChanged() with the empty text, if there was
        // any, before cancelled().
        field_->clear();
        emit cancelled();
    });
    setFixedHeight(44);
}

QString SearchBar::text() const {
    return field_->text();
}
void SearchBar::setText(const QString& text) {
    field_->setText(text);
}
void SearchBar::setPlaceholder(const QString& text) {
    field_->setPlaceholderText(text);
}

}  // namespace platform
