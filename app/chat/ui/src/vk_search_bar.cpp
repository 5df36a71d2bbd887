/*
 * Gives the platform search bar the chat's colours, field style and placeholder, and lets callers
 * read or change the title of its button.
 */
#include "chat/ui/vk_search_bar.h"

#include <QLineEdit>
#include <QPushButton>

#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"

namespace kx::app {

VKSearchBar::VKSearchBar(QWidget* parent) : platform::SearchBar(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, chatSearchBarColour());
    setPalette(palette);
    field()->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; border: none; border-radius: 6px; "
                       "padding: 2px 6px; }"));
    setPlaceholder(chatText(QStringLiteral("search")));
}

void VKSearchBar::setCancelButtonTitle(const QString& title) {
    // The button is looked up among the children at each call; without one the title is dropped,
    // and the getter returns a null string.
    if (auto* button = findChild<QPushButton*>()) button->setText(title);
}

QString VKSearchBar::cancelButtonTitle() const {
    const auto* button = findChild<QPushButton*>();
    return button ? button->text() : QString();
}

}  // namespace kx::app
