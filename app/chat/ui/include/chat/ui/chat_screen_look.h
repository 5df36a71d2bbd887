#pragma once
// The look the chat list screens share: rows 50 high, grey section headers 22 high, the search
// bar's colour, and the pictures the chat screens name (the kit's picture when it has one, else
// a drawing of the screens' own). They go back by the bar's own back item ("‹" and the title of
// the screen below), as every pushed screen does.
#include <QColor>
#include <QImage>
#include <QString>

class QWidget;

namespace kx::app {

inline constexpr int kChatRowHeight = 50;
inline constexpr int kChatSectionHeaderHeight = 22;

QColor chatSectionGrey();
QColor chatSearchBarColour();

// A section header: the grey strip with the title at (10, 0).
QWidget* makeChatSectionHeader(const QString& title, QWidget* parent = nullptr);

// The chat screens' picture named `name`: the kit's when it has one, else the screens' own
// drawing; a name neither draws gives a null picture and is reported as missing
// (core/app_pictures.h).
QImage chatPicture(const QString& name);

}  // namespace kx::app
