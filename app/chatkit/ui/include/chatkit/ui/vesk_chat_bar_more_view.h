#pragma once
// The panel under the input bar's row when the more button is selected: photo, location and
// camera in every chat, a voice and a video call in one-to-one chats (type 0). Further items go
// into slots of pages of eight (two rows of four). Taps come out as signals.
#include <QColor>
#include <QImage>
#include <QScrollArea>
#include <QToolButton>

#include "chatkit/ui/vesk_page_control.h"

namespace kx::app {

class VeskChatBarMoreView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor moreViewBackgroundColor READ moreViewBackgroundColor WRITE
                   setMoreViewBackgroundColor)
public:
    static constexpr int chatHeight = 150;
    static constexpr int groupHeight = 80;

    // Type 0 one-to-one chat, 1 group or chat room; the panel sets its own height.
    VeskChatBarMoreView(const QRect& frame, int type, QWidget* parent = nullptr);
    static void installAppearanceDefaults();

    int type() const { return type_; }
    qint64 maxIndex() const { return maxIndex_; }
    QScrollArea* scrollview() const { return scroll_; }
    VeskPageControl* pageControl() const { return pageControl_; }
    QToolButton* photoButton() const { return photo_; }
    QToolButton* locationButton() const { return location_; }
    QToolButton* takePicButton() const { return camera_; }
    QToolButton* audioCallButton() const { return audioCall_; }
    QToolButton* videoCallButton() const { return videoCall_; }
    // The item button tagged 1000 + index, or null.
    QToolButton* itemAt(qint64 index) const;

    QColor moreViewBackgroundColor() const { return background_; }
    void setMoreViewBackgroundColor(const QColor& colour);

    // Further items (the title is not shown).
    void insertItemWithImage(const QImage& image, const QImage& highlighted,
                             const QString& title = {});
    void updateItemWithImage(const QImage& image, const QImage& highlighted, const QString& title,
                             qint64 index);
    void removeItematIndex(qint64 index);

    // The slot of item i in a panel of `width`.
    static QRect slotRect(qint64 index, int width);

signals:
    void moreViewTakePicAction(kx::app::VeskChatBarMoreView* view);
    void moreViewPhotoAction(kx::app::VeskChatBarMoreView* view);
    void moreViewLocationAction(kx::app::VeskChatBarMoreView* view);
    void moreViewAudioCallAction(kx::app::VeskChatBarMoreView* view);
    void moreViewVideoCallAction(kx::app::VeskChatBarMoreView* view);
    void didItemInMoreViewAtIndex(kx::app::VeskChatBarMoreView* view, qint64 index);

protected:
    // The panel is as wide as its bar: the slots follow its width, page by page.
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* makeItem(qint64 index, const QImage& image, const QImage& highlighted);
    void setPanelHeight(int height);
    void followPages(qint64 lastIndex);

    int type_;
    qint64 maxIndex_ = -1;
    QColor background_ = Qt::white;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    VeskPageControl* pageControl_ = nullptr;
    QToolButton* photo_ = nullptr;
    QToolButton* location_ = nullptr;
    QToolButton* camera_ = nullptr;
    QToolButton* audioCall_ = nullptr;
    QToolButton* videoCall_ = nullptr;
};

}  // namespace kx::app
