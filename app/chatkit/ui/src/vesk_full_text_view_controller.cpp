/*
 * Shows a long text one page at a time, in a scrolling label above a row of paging buttons. The
 * constructor works out once where each page starts, and pageText() cuts a page out of the text by
 * those starts. Every change of page goes through showPage(), which brings the label, the counter,
 * the buttons and the scroll position in line with page_. The widgets are made in viewDidLoad(),
 * which ends by showing the first page.
 */
#include "chatkit/ui/vesk_full_text_view_controller.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/label.h"
#include "platform/text_layout.h"

namespace kx::app {

// pageStarts_ is computed from text_, so text_ has to stay declared before it in the class:
// members are initialised in the order of declaration.
VeskFullTextViewController::VeskFullTextViewController(QString text, QWidget* parent)
    : VeskViewController(parent),
      text_(std::move(text)),
      pageStarts_(platform::textPageStarts(text_, kPageCharacters, kPageLines)) {
    setObjectName(QStringLiteral("VeskFullTextViewController"));
    setTitle(QStringLiteral("全文"));
}

QString VeskFullTextViewController::pageText(int page) const {
    // A page out of range gives an empty string, which also covers a text that has no pages.
    if (page < 0 || page >= pageCount()) return {};
    const int start = pageStarts_[std::size_t(page)];
    // The last page has no following start and runs to the end of the text. With starts 0 and 400
    // in 1000 characters, page 0 is [0, 400) and page 1 is [400, 1000).
    const int end = page + 1 < pageCount() ? pageStarts_[std::size_t(page) + 1] : int(text_.size());
    QString shown = text_.mid(start, end - start);
    // A page that ends at a line break shows no empty line below it.
    if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
    return shown;
}

void VeskFullTextViewController::viewDidLoad() {
    VeskViewController::viewDidLoad();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("fullTextScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* inside = new QVBoxLayout(page);
    inside->setContentsMargins(10, 10, 10, 10);
    auto* label = new platform::Label(page);
    label->setObjectName(QStringLiteral("fullTextPage"));
    // The peer's text as written; a word longer than a line (a token, a link) breaks at the edge.
    label->setWrapsAnywhere(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pageLabel_ = label;
    inside->addWidget(label);
    inside->addStretch(1);
    scroll_->setWidget(page);
    column->addWidget(scroll_, 1);

    pager_ = new QWidget(this);
    pager_->setObjectName(QStringLiteral("fullTextPager"));
    auto* row = new QHBoxLayout(pager_);
    row->setContentsMargins(10, 4, 10, 4);
    previous_ = new QPushButton(QStringLiteral("上一页"), pager_);
    previous_->setObjectName(QStringLiteral("previousPage"));
    next_ = new QPushButton(QStringLiteral("下一页"), pager_);
    next_->setObjectName(QStringLiteral("nextPage"));
    position_ = new platform::Label(pager_);
    position_->setAlignment(Qt::AlignCenter);
    row->addWidget(previous_);
    row->addStretch(1);
    row->addWidget(position_);
    row->addStretch(1);
    row->addWidget(next_);
    column->addWidget(pager_);
    connect(previous_, &QPushButton::clicked, this, [this] { showPage(page_ - 1); });
    connect(next_, &QPushButton::clicked, this, [this] { showPage(page_ + 1); });
    // A text of one page needs no way between pages.
    pager_->setVisible(pageCount() > 1);
    showPage(0);
}

void VeskFullTextViewController::showPage(int page) {
    // The buttons pass page_ - 1 and page_ + 1 unchecked, so the range is enforced here. The inner
    // max keeps the upper bound at 0 when there are no pages, as std::clamp needs a low bound not
    // above the high one.
    page_ = std::clamp(page, 0, std::max(0, pageCount() - 1));
    if (!pageLabel_) return;
    pageLabel_->setText(pageText(page_));
    position_->setText(QStringLiteral("%1 / %2").arg(page_ + 1).arg(pageCount()));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ + 1 < pageCount());
    // A new page is read from its top, not from where the last one was scrolled to.
    scroll_->verticalScrollBar()->setValue(0);
}

}  // namespace kx::app
