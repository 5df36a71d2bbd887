/*
 * A plain text editor that shows its placeholder as real document text in another colour.
 * `showingPlaceholder_` tells the two apart, so text() must be used instead of toPlainText().
 * Gaining focus removes the placeholder, and losing it with no text brings it back.
 */
#include "chat/ui/vk_text_view.h"

#include <QKeyEvent>

namespace kx::app {

VKTextView::VKTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
}

QString VKTextView::text() const {
    return showingPlaceholder_ ? QString() : toPlainText();
}

void VKTextView::setText(const QString& text) {
    if (text.isEmpty()) return;
    display(text, contentColor_, false);
}

void VKTextView::setPlaceholder(const QString& placeholder) {
    placeholder_ = placeholder;
    finishEditing();
}

void VKTextView::setTextColor(const QColor& colour) {
    contentColor_ = colour;
    QTextEdit::setTextColor(colour);
}

void VKTextView::startEditing() {
    editing_ = true;
    if (showingPlaceholder_) display(QString(), contentColor_, false);
}

void VKTextView::finishEditing() {
    editing_ = false;
    const QString shown = text();
    if (!shown.isEmpty())
        display(shown, contentColor_, false);
    else
        display(placeholder_, placeholderColor_, true);
}

void VKTextView::display(const QString& text, const QColor& colour, bool placeholder) {
    // Set before setPlainText(), which emits textChanged, so a slot that calls text() already sees
    // the right state.
    showingPlaceholder_ = placeholder;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, colour);
    setPalette(palette);
    setPlainText(text);
}

void VKTextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    startEditing();
}

void VKTextView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    finishEditing();
}

void VKTextView::keyPressEvent(QKeyEvent* event) {
    if (returnEnds_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        clearFocus();
        // clearFocus() reaches finishEditing() through focusOutEvent() only if the view had focus;
        // this call covers the other case, and running twice gives the same result.
        finishEditing();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

}  // namespace kx::app
