#pragma once
// The content of a message cell: the bubble picture and, inside it, the views of one body type
// (text, picture, animated emotion, location, voice, video or file), placed at an inner margin from
// the bubble's edges. The cell makes the bubble for one side, sets up one layout once, fills the
// views from the row model and passes a new margin through `updateMargin`. The outer size comes
// from the cell; `preferredWidth` says how wide the content wants to be.
//
// A text bubble shows a bounded part of its message (`veskBubbleText`): a peer's text may be
// as long as a chat message can be (a quarter of a megabyte, tens of thousands of lines), which
// no screen can lay out in time. A text longer than the bubble shows ends with "…" and the
// bubble marks that the whole text is a tap away ("全文").
#include <QLabel>
#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include "chatkit/ui/vesk_picture_view.h"
#include "platform/label.h"

namespace kx::app {

// What a text bubble shows of a message's text: at most this many characters of it, in at most
// this many lines. A bubble so bounded is about a tall phone's screen high.
inline constexpr int kBubbleTextCharacters = 1024;
inline constexpr int kBubbleTextLines = 30;
// The mark under a text cut short, which opens the whole text.
inline const QString kBubbleFullTextMark = QStringLiteral("全文");

// A text bubble's text: the part of the message's text it shows (ending with "…" where the text
// goes on) and whether the text goes on beyond what the bubble shows at `width` in `font`.
struct VeskBubbleText {
    QString shown;
    bool cut = false;
};
VeskBubbleText veskBubbleText(const QString& text, const QFont& font, double width);
// The height a text bubble's content takes for `text` at `width` in `font`: the lines shown and,
// for a text cut short, the mark under them.
double veskBubbleTextHeight(const QString& text, const QFont& font, double width);

class VeskBubbleView : public QWidget {
    Q_OBJECT
public:
    enum class Layout { none, text, image, gif, location, voice, video, file };

    // Stores the margin and the side; makes no view yet.
    VeskBubbleView(const QMarginsF& margin, bool isSender, QWidget* parent = nullptr);

    QMarginsF margin() const { return margin_; }
    bool isSender() const { return isSender_; }
    Layout layout() const { return layout_; }

    // The bubble picture, made on first use and filling the bubble.
    VeskPictureView* backgroundImageView();

    // One per layout, each called once on a new bubble.
    void setupTextBubbleView();
    void setupImageBubbleView();
    void setupGifBubbleView();
    void setupLocationBubbleView();
    void setupVoiceBubbleView();
    void setupVideoBubbleView();
    void setupFileBubbleView();

    // The margin update of every layout: an unchanged margin changes nothing; otherwise the
    // margin's placements are made again with the new values.
    void updateMargin(const QMarginsF& margin);
    void updateTextMargin(const QMarginsF& m) { updateMargin(m); }
    void updateImageMargin(const QMarginsF& m) { updateMargin(m); }
    void updateGifMargin(const QMarginsF& m) { updateMargin(m); }
    void updateLocationMargin(const QMarginsF& m) { updateMargin(m); }
    void updateVoiceMargin(const QMarginsF& m) { updateMargin(m); }
    void updateVideoMargin(const QMarginsF& m) { updateMargin(m); }
    void updateFileMargin(const QMarginsF& m) { updateMargin(m); }
    // How many times the margin's placements were made (once per setup and per changed margin).
    int marginPlacementRevision() const { return marginRevision_; }

    QLabel* textLabel() const { return textLabel_; }
    // A text bubble's text: what the bubble shows of `text`, and the mark under it when the text
    // goes on beyond that.
    void setMessageText(const QString& text);
    // The mark under a text cut short (hidden while the text shows whole).
    QLabel* fullTextMark() const { return fullTextMark_; }
    bool showsPartOfText() const { return textCut_; }
    VeskPictureView* imageView() const { return imageView_; }
    VeskPictureView* locationImageView() const { return locationImageView_; }
    QLabel* locationLabel() const { return locationLabel_; }
    VeskPictureView* voiceImageView() const { return voiceImageView_; }
    QLabel* voiceDurationLabel() const { return voiceDurationLabel_; }
    // The unplayed dot of a received voice bubble: it straddles the bubble's right edge, so it
    // lives beside the bubble in the bubble's parent and follows the bubble.
    QWidget* isReadView() const { return isReadView_; }
    VeskPictureView* videoImageView() const { return videoImageView_; }
    VeskPictureView* videoTagView() const { return videoTagView_; }
    VeskPictureView* fileIconView() const { return fileIconView_; }
    QLabel* fileNameLabel() const { return fileNameLabel_; }
    // A file bubble's file name as its sender gave it: the label shows it on one line, cut
    // before its extension where it does not fit (platform/file_name_text.h).
    void setFileName(const QString& name);
    // The side of a file bubble's icon, whatever its name.
    static constexpr int kFileIconSide = 40;
    QLabel* fileSizeLabel() const { return fileSizeLabel_; }

    // The width the content wants within `maxWidth` (margins included).
    double preferredWidth(double maxWidth) const;
    // An emotion bubble is never wider than this.
    static constexpr double gifMaxWidth = 100;

    // Places the views for the current size (also run on every resize and move).
    void layoutContent();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // The file name is cut again for its label's font and width whenever either changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    platform::Label* makeLabel(QWidget* parent);
    void placeReadDot();
    // The file name as its label's width shows it in its font.
    void cutFileName();

    QMarginsF margin_;
    bool isSender_;
    Layout layout_ = Layout::none;
    int marginRevision_ = 0;
    VeskPictureView* backgroundImageView_ = nullptr;
    platform::Label* textLabel_ = nullptr;
    platform::Label* fullTextMark_ = nullptr;
    // The bubble's text is the start of the message's (cut by characters or lines), and the
    // text as shown goes on beyond the bubble's lines.
    bool textStartOnly_ = false;
    bool textCut_ = false;
    VeskPictureView* imageView_ = nullptr;
    VeskPictureView* locationImageView_ = nullptr;
    platform::Label* locationLabel_ = nullptr;
    VeskPictureView* voiceImageView_ = nullptr;
    QLabel* voiceDurationLabel_ = nullptr;
    QPointer<QWidget> isReadView_;
    VeskPictureView* videoImageView_ = nullptr;
    VeskPictureView* videoTagView_ = nullptr;
    VeskPictureView* fileIconView_ = nullptr;
    QLabel* fileNameLabel_ = nullptr;
    QLabel* fileSizeLabel_ = nullptr;
    QString fileName_;  // as the sender gave it
};

}  // namespace kx::app
