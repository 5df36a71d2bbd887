#pragma once
// What a widget draws of its texts, counted rather than timed: the widget and every widget in it
// are drawn once onto a device that keeps no pixels, and every text handed to the painter is
// counted (its characters, and how many pieces of text). What a screen shows of a text of any
// length is bounded by what the screen can show, so the count says whether a text was laid out
// whole or only as far as it shows, on a machine of any speed.
#include <QtGlobal>

class QWidget;

namespace platform {

struct PaintedText {
    // Characters handed to the painter as text.
    qint64 characters = 0;
    // The pieces of text drawn (a line, a run of one script).
    qint64 pieces = 0;
    // The longest piece.
    qint64 longestPiece = 0;
};

// Draws `widget` as it shows now (and its children) and counts the texts drawn.
PaintedText paintedText(QWidget* widget);

}  // namespace platform
