#pragma once
// Checks of what a screen shows, read off its widgets and its rendered pixels, for tests and the
// main job's tour: texts cut off where they are shown, controls out of reach, and how well a
// widget's text stands out from the face it is drawn on; texts that would be laid out as markup;
// and views that fall short of a wider window's right edge.
#include <QHash>
#include <QSet>
#include <QStringList>

class QWidget;

namespace platform {

// The texts under `root` (labels, buttons and one-line fields that show) that are cut off: wider
// than the room their widget gives them, or, wrapped, taller or holding a word wider than their
// room, without ending in an ellipsis;
// running past the edge of a widget that encloses them (for a button or a field, any part of its
// face); or lying under a button, field or label stacked above them. What a scrolling view
// scrolls away is not cut. One entry per text, naming its widget, the text and what it lacks. A
// label that ends its text with an ellipsis when it does not fit (`platform::Label` that elides)
// is never cut.
QStringList clippedTexts(QWidget* root);

// The controls under `root` (buttons, fields, switches, sliders) that show and lie, wholly or in
// part, outside what their enclosing widgets show: a control out of reach. What a scrolling view
// scrolls away is in reach, inside its content and along the directions it scrolls; along a
// direction it does not, its viewport bounds it too. One entry per control, naming it, where it
// is in `root` and the widget it runs out of.
QStringList controlsOutside(QWidget* root);

// The same for every view under `root` that shows, not only the controls: a view laid out for a
// size its screen does not have runs out of it. One entry for the outermost such view (what it
// holds goes with it), parts of controls aside.
QStringList viewsOutside(QWidget* root);

// The text widgets under `root`, shown or not (a hidden one shows a text later), that would lay
// a text out as markup instead of showing it as written: a label in Qt's automatic or rich text
// format, which turns a text that looks like HTML into links, tables and pictures decoded at the
// size they declare, and a text view that takes rich text pasted or dropped into it. The labels
// named in `appMarkup` (by object name) show markup the app writes itself, every part from
// outside escaped. One entry per widget, naming it, the views it lies in and its text.
QStringList markupTexts(QWidget* root, const QStringList& appMarkup = {});

// How near each view that shows under `root` comes to the right edge of `root`: the points
// between the right edge of what of it shows (its enclosing widgets, and a scrolling view's
// content, bound it) and the right edge of `root`, by the view's place in the widget tree (so
// that a row made again or a view opened again at another size is the same place). A label that
// draws no face of its own and whose text needs no more room than it has on one line (a time, a
// short name) looks the same however far its box reaches: its place is noted as sized to its
// text. A view of a single point (an empty picture's place) is left out.
struct RightReach {
    int width = 0;
    QHash<QString, int> gaps;
    QSet<QString> sizedToText;
};
RightReach rightReach(QWidget* root);

// The views that came within `near` points of the right edge in `narrower` (the same screen in
// a narrower window) and stop more than a point farther from it in `wider`: a view laid out for
// the narrower window, leaving a band on the wider one (a label sized to its text in `wider`
// aside). One entry per view that falls short,
// naming its place and both gaps; the outermost such view only (what it holds goes with it).
QStringList viewsShortOfRightEdge(const RightReach& narrower, const RightReach& wider,
                                  int near = 16);

// How well the text of `widget` stands out from its face, as rendered in its window: the
// contrast ratio (1 to 21, by the relative luminance of the web's accessibility guidelines)
// between the colour most of the widget's inside is drawn in and the colour of its text (the
// colour farthest from the face that a few pixels share, so that no single stray pixel counts).
// 1 for a widget that shows nothing but its face.
double renderedTextContrast(QWidget* widget);

}  // namespace platform
