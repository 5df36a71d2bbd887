#pragma once
// The whole of a message's text, opened from a bubble that shows only its start: a page at a
// time, each page what a screen lays out at once, with the ways to the page before and after
// ("上一页", "下一页") and where the page stands ("3 / 98"). However long the text (a chat
// message may hold a quarter of a megabyte, tens of thousands of lines), only the page shown is
// laid out, so the screen opens and turns its pages at once; the text itself is kept whole.
#include <QString>
#include <vector>

#include "chatkit/ui/vesk_refresh_table_view_controller.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace kx::app {

class VeskFullTextViewController : public VeskViewController {
    Q_OBJECT
public:
    // A page holds at most this many characters and lines, and ends after a line break where
    // one lies near its end.
    static constexpr int kPageCharacters = 2000;
    static constexpr int kPageLines = 100;

    explicit VeskFullTextViewController(QString text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    int pageCount() const { return int(pageStarts_.size()); }
    // The page shown, from 0.
    int currentPage() const { return page_; }
    QString pageText(int page) const;
    // Shows page `page` (kept within the pages), from its top.
    void showPage(int page);

    QLabel* pageLabel() const { return pageLabel_; }
    QLabel* pagePosition() const { return position_; }
    QPushButton* previousButton() const { return previous_; }
    QPushButton* nextButton() const { return next_; }

protected:
    void viewDidLoad() override;

private:
    QString text_;
    std::vector<int> pageStarts_;
    int page_ = 0;
    QScrollArea* scroll_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QLabel* position_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QWidget* pager_ = nullptr;
};

}  // namespace kx::app
