#pragma once
// Page dots under a paged view: the number of pages and the current one.
#include <QWidget>

namespace kx::app {

class VeskPageControl : public QWidget {
    Q_OBJECT
public:
    explicit VeskPageControl(QWidget* parent = nullptr);
    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int pages);
    int currentPage() const { return current_; }
    void setCurrentPage(int page);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int pages_ = 1;
    int current_ = 0;
};

}  // namespace kx::app
