#pragma once
// The colours of a surface that fills its own background (a table, a row, an alert's panel):
// only the window colour and the colour of text drawn straight on it change; every other role
// stays as inherited. QPalette's two-colour constructor would not do: it takes the *button*
// colour first and derives the rest, so every push button placed on the surface would be drawn
// in that colour with the window's contrast colour as its text.
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace platform {

inline void setSurfaceColours(QWidget* surface, const QColor& window, const QColor& text) {
    QPalette palette = surface->palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    surface->setPalette(palette);
}

}  // namespace platform
