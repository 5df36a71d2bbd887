#pragma once
// The emotion keyboard: pages of emotion buttons with a delete key in the last cell of every page
// (emoji and still pictures), page dots, a strip of set tabs (when there are several sets) and a
// send key. Emoji are inserted into the text, still pictures as escape tokens, animated pictures
// sent at once. The panel shows the first set on page 1 each time it is put on screen.
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <optional>

#include "chatkit/ui/vesk_page_control.h"
#include "chatkit/vesk_emoji.h"

namespace kx::app {

// The paged grid of one set.
class VeskFacialView : public QWidget {
    Q_OBJECT
public:
    static constexpr int deleteTag = 10000;

    explicit VeskFacialView(const QRect& frame, QWidget* parent = nullptr);
    // The cell texts of the loaded set (an empty text stands where a page's delete key is).
    const QStringList& faces() const { return faces_; }
    void loadFacialView(const VeskEmotionManager& set, QSize size = {30, 30});
    QScrollArea* scrollview() const { return scroll_; }
    VeskPageControl* pageControl() const { return pageControl_; }
    // The buttons of the grid (emotion cells and delete keys).
    QList<QPushButton*> buttons() const;
    void scrollToPage(int page);

signals:
    void selectedFacialView(const QString& text);
    void deleteSelected(const QString& text);
    void sendFace();
    void sendFaceNamed(const QString& name);

protected:
    // The cells follow the grid's size: the set shown is laid out again, on the page shown.
    void resizeEvent(QResizeEvent* event) override;

private:
    void selected(QPushButton* button);

    QStringList faces_;
    std::optional<VeskEmotionManager> loaded_;
    QSize laidOutFor_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    VeskPageControl* pageControl_ = nullptr;
};

class VeskFaceView : public QWidget {
    Q_OBJECT
public:
    explicit VeskFaceView(const QRect& frame, QWidget* parent = nullptr);

    void setEmotionManagers(const QList<VeskEmotionManager>& sets);
    const QList<VeskEmotionManager>& emotionManagers() const { return sets_; }
    // Loads the first set into the grid, on page 1.
    void reloadEmotionData();
    bool stringIsFace(const QString& text) const;

    VeskFacialView* facialView() const { return facial_; }
    QScrollArea* bottomScrollView() const { return tabs_; }
    QPushButton* sendButton() const { return send_; }
    qint64 currentSelectIndex() const { return 1000; }

signals:
    // An emoji or still picture (not delete), or the delete key (delete, no text).
    void selectedFacialViewIsDelete(const QString& text, bool isDelete);
    void sendFace();
    void sendFaceWithEmotion(const QString& name);

protected:
    bool event(QEvent* event) override;
    // The grid, the tab strip and the send key follow the panel's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupTabs();
    void placeViews();

    VeskFacialView* facial_ = nullptr;
    QScrollArea* tabs_ = nullptr;
    QPushButton* send_ = nullptr;
    QList<VeskEmotionManager> sets_;
};

}  // namespace kx::app
