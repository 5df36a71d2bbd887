#pragma once
// The emotion keyboard: pages of emotion buttons with a delete key in the last cell of every page
// (emoji and still pictures), page dots, a strip of set tabs (when there are several sets) and a
// send key. Emoji are inserted into the text, still pictures as escape tokens, animated pictures
// sent at once. The panel shows the first set on page 1 each time it is put on screen.
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>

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

private:
    void selected(QPushButton* button);

    QStringList faces_;
    QScrollArea* scroll_;
    QWidget* content_;
    VeskPageControl* pageControl_;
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

private:
    void setupTabs();

    VeskFacialView* facial_;
    QScrollArea* tabs_;
    QPushButton* send_;
    QList<VeskEmotionManager> sets_;
};

}  // namespace kx::app
