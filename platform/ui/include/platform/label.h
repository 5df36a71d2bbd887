#pragma once
// The phone's label. Its text shows as written: plain text, never laid out as markup, so a name,
// a message or a server's text that looks like HTML (links, tables, an inline picture declaring
// any size) is drawn as the characters it is. Every label of the app is one of these; markup the
// app writes itself (a coloured word in a fixed notice) goes through `setAppMarkup`, with every
// part from outside escaped.
//
// A label that shows a text of any length in a place of one line (a name, a message's preview)
// elides (`setElides`): a text that does not fit ends with an ellipsis ("门店名称很长的…")
// instead of being cut at the edge, and a text of more lines than the label holds ends with one
// on its last line that shows; `text()` stays whole, and layouts may shrink it down to the
// ellipsis while it still asks for its whole text. The app's own fixed texts do not elide: one
// that does not fit is a fault of its screen, which the screen checks see. With word wrap on a
// label wraps at word boundaries as any QLabel does; with `setWrapsAnywhere` a word longer than
// a line (a link, a base64 token) is broken where the line ends instead of running past the edge,
// and with `setMostLines` a wrapped text shows at most so many lines, the last ending with "…".
//
// A text of any length costs what a screen shows of it: a label measures and draws only the part
// of its text a window can show (`laidOutText`, text_layout.h), in whatever mode it is, however
// long the text; `text()` stays whole. A wrapped text longer than that wraps anywhere.
#include <QLabel>

namespace platform {

class Label : public QLabel {
    Q_OBJECT
    // Read by the screen checks: a text that ends with an ellipsis is not cut, and a wrapped
    // text is measured the way the label lays it out.
    Q_PROPERTY(bool elides READ elides WRITE setElides)
    Q_PROPERTY(bool wrapsAnywhere READ wrapsAnywhere WRITE setWrapsAnywhere)
    Q_PROPERTY(int mostLines READ mostLines WRITE setMostLines)
public:
    explicit Label(QWidget* parent = nullptr);
    explicit Label(const QString& text, QWidget* parent = nullptr);

    // A text that does not fit ends with an ellipsis.
    void setElides(bool elides);
    bool elides() const { return elides_; }
    // Whether the text as shown ends with an ellipsis in place of what does not fit (or of
    // what follows the part a label lays out of a long text).
    bool isTruncated() const;

    // What ends the text and stays whole when it elides on one line (a mark after a name, as
    // "（群昵称）"): the text before it is cut instead. Empty: the end elides as the rest.
    void setKeptEnd(const QString& end);
    // The text as it shows in the label's width on one line: `text()`, or its elided form.
    QString shownText() const;
    QString keptEnd() const { return keptEnd_; }

    // Wrapped lines break at word boundaries, and inside a word only where no boundary fits.
    // Turns word wrap on.
    void setWrapsAnywhere(bool anywhere);
    bool wrapsAnywhere() const { return wrapsAnywhere_; }

    // A wrapped text of more lines than `lines` shows that many, and no more than the label's
    // height holds, the last ending with "…" (0: as many as it has). Turns wrapping anywhere
    // on.
    void setMostLines(int lines);
    int mostLines() const { return mostLines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text as it shows in `width`, or null when it shows whole (wrapped, rich, or fitting).
    QString truncatedText() const;
    // Whether the label lays its text out itself in lines (wrapping anywhere, a bound on its
    // lines, or a long text wrapped; plain text).
    bool laysOutItself() const;
    // A plain text on one line per line break, longer than what a label lays out.
    bool longOnOneLine() const;
    QSize marginsSize() const;

    bool elides_ = false;
    bool wrapsAnywhere_ = false;
    int mostLines_ = 0;
    QString keptEnd_;
};

// A label for a text of any length in a place of one line (a name, a message's preview): it
// elides.
Label* elidingLabel(QWidget* parent = nullptr);

// `text` as a button shows it written: a '&' on a button marks a keyboard shortcut and vanishes,
// so each is doubled. For a title that may come from outside (a name, a screen's title).
QString literalButtonText(const QString& text);

// Shows `markup` the app wrote itself on `label` as rich text. Every part of it that came from
// outside (a name, a message, a server's text) must already be escaped with
// `QString::toHtmlEscaped`; a label left to guess its format would lay out a peer's text as HTML.
void setAppMarkup(QLabel* label, const QString& markup);

}  // namespace platform
