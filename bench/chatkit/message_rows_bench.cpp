// A conversation of 10,000 rows (texts of every length, voice, pictures, files, locations) in the
// platform's table with the kit's message cells: every row's height measured, then the whole
// list scrolled a screenful at a time with each screenful painted offscreen. Beside it, a plain
// QListView with a trivial delegate (word-wrapped text) over the same texts does the same. A
// second row times one screenful of scrolling alone (`screenful_ms`).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "bench_main.h"
#include "chatkit/ui/vesk_message_list.h"
#include "chatkit/vesk_message_model.h"
#include "core/user_info.h"
#include "interleaved.h"
#include "platform/table_view.h"

using namespace kx::app;

namespace {

constexpr int kRows = 10000;
// Shared by both lists, the offscreen frame and PlainDelegate's measuring, so the two sides lay
// out and paint at the same size.
constexpr int kWidth = 320;
constexpr int kHeight = 568;

class BenchMessage : public VeskMessage {
public:
    explicit BenchMessage(QString from, VeskMessageBody body)
        : from_(std::move(from)), bodies_{std::move(body)} {}
    QString messageId() const override { return {}; }
    VeskMessageDeliveryState deliveryState() const override {
        return VeskMessageDeliveryState::delivered;
    }
    ImMessageType messageType() const override { return ImMessageType::chat; }
    bool isReadAcked() const override { return true; }
    QString from() const override { return from_; }
    QString groupSenderName() const override { return {}; }
    QList<VeskMessageBody> bodies() const override { return bodies_; }
    QVariantMap ext() const override { return {}; }

private:
    QString from_;
    QList<VeskMessageBody> bodies_;
};

// `rows` and `texts` run in parallel: index i in both is the same message, so the two lists show
// the same conversation in the same order.
struct conversation_t {
    QList<VeskMessageModelPtr> rows;
    QStringList texts;  // what the reference shows for each row
};

// Everything is derived from the row index, with no randomness, so each run measures the same
// conversation.
conversation_t makeConversation() {
    VeskMessageModelContext context;
    context.loginAccount = QStringLiteral("me");
    context.userByIMUser = [](const QString& name) {
        auto user = std::make_shared<KXUserInfo>();
        user->imUser = name;
        user->nickName = name;
        return user;
    };
    context.emotions.picture = [](const QString&) { return QString(); };
    context.emotions.mappingFile.clear();
    const QString words = QStringLiteral("门店今天的巡检已经完成 请查看报告并确认整改事项 ");
    conversation_t c;
    for (int i = 0; i < kRows; ++i) {
        VeskMessageBody body;
        // Half the rows are text, a sixth voice, a sixth pictures, and a sixth split evenly
        // between files and locations.
        switch (i % 6) {
            case 0:
            case 1:
            case 2:
                body.type = VeskMessageBodyType::text;
                // The length is the smaller of two cycles: `words` is 25 characters, repeated 1 to
                // 5 times, then cut to between 8 and 127. Row 1 has 50 characters cut to 45; row 6
                // has 50 and a limit of 110, so it keeps all 50.
                body.text = words.repeated(1 + i % 5).left(8 + (i * 37) % 120);
                break;
            case 3:
                body.type = VeskMessageBodyType::voice;
                body.duration = i % 60;
                break;
            case 4:
                body.type = VeskMessageBodyType::image;
                // Rows 4, 16, 28 are landscape; rows 10, 22, 34 are portrait.
                body.thumbnailSize = (i % 12 == 4) ? QSizeF(300, 200) : QSizeF(200, 300);
                break;
            default:
                body.type =
                    (i % 12 == 5) ? VeskMessageBodyType::file : VeskMessageBodyType::location;
                body.displayName = QStringLiteral("巡检报告-%1.pdf").arg(i);
                body.fileLength = 1000 + i;
                body.address = QStringLiteral("上海市浦东新区世纪大道%1号").arg(i);
                break;
        }
        // Odd rows come from the login account. Since i % 6 has the parity of i, voice, file and
        // location rows are all "me", pictures are all "peer", and only texts come from both.
        auto model = std::make_shared<VeskMessageModel>(
            std::make_shared<BenchMessage>(i % 2 ? QStringLiteral("me") : QStringLiteral("peer"),
                                           body),
            context);
        const QString text = !model->text().isEmpty()       ? model->text()
                             : !model->fileName().isEmpty() ? model->fileName()
                             : !model->address().isEmpty()  ? model->address()
                                                            : QStringLiteral("[语音]");
        c.rows.append(model);
        c.texts.append(text);
    }
    return c;
}

// Built on the first call and then shared. The benchmarks call it before their timed work so that
// building the rows is not measured.
conversation_t& conversation() {
    static conversation_t c = makeConversation();
    return c;
}

// The reference's delegate: the text word-wrapped in the view's width.
class PlainDelegate : public QStyledItemDelegate {
public:
    // Wraps at the width left after 10 pixels on each side; the 100000 height only keeps the
    // measuring rectangle from being a limit. The 20 added back matches the inset in paint(), so
    // text 48 pixels high gets a row of 68.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.fontMetrics.boundingRect(QRect(0, 0, kWidth - 20, 100000),
                                                        Qt::TextWordWrap, index.data().toString());
        return {kWidth, r.height() + 20};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        p->drawText(option.rect.adjusted(10, 10, -10, -10), Qt::TextWordWrap,
                    index.data().toString());
    }
};

// `model` is declared before `table`, so it is destroyed after the table that was given its
// address.
struct our_list_t {
    VeskMessageListModel model;
    platform::TableView table;
    our_list_t() {
        table.resize(kWidth, kHeight);
        table.setModel(&model);
        table.setCellFactory(veskMessageCellFactory<CustomMessageCell>(model));
        table.show();
    }
    void load() {
        // The row models outlive a load and are reused by the next one, so a height stored in an
        // earlier pass would still be there. It is reset before the rows are handed over.
        for (const VeskMessageModelPtr& row : conversation().rows) row->setCellHeight(-1);
        model.setRows(conversation().rows);
    }
    // Scrolls to `y` and paints what shows.
    void paintAt(int y, QImage& into) {
        table.setContentOffset(y);
        table.viewport()->render(&into);
    }
    int end() const { return table.contentHeight(); }
};

struct plain_list_t {
    QStandardItemModel model;
    QListView view;
    PlainDelegate delegate;
    plain_list_t() {
        view.resize(kWidth, kHeight);
        view.setItemDelegate(&delegate);
        // Makes the scroll bar count pixels. Scrolling per item would make paintAt()'s `y` a row
        // position instead of a pixel offset.
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setModel(&model);
        view.show();
    }
    void load() {
        // Deletes the items of the previous load; the new ones below become the model's property
        // once appended.
        model.clear();
        QList<QStandardItem*> items;
        for (const QString& text : conversation().texts) items.append(new QStandardItem(text));
        model.invisibleRootItem()->appendRows(items);
        // The view otherwise puts its layout off, and end() would read a scroll range that does
        // not yet cover the new rows.
        view.doItemsLayout();
    }
    void paintAt(int y, QImage& into) {
        view.verticalScrollBar()->setValue(y);
        view.viewport()->render(&into);
    }
    // The scroll bar's maximum is the content height less one viewport, so the viewport is added
    // back: 4432 + 568 gives 5000.
    int end() const { return view.verticalScrollBar()->maximum() + view.viewport()->height(); }
};

// `List` needs load(), paintAt() and end(). The frame is allocated outside `work`, so only
// loading, layout and painting are timed.
template <class List>
kx::bench::interval_t layOutAndPaintAll(List& list) {
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    auto work = [&] {
        list.load();
        // end() is read again on each step, so a height that changes while scrolling is followed.
        // With an end of 1500 the offsets are 0, 568 and 1136.
        for (int y = 0; y < list.end(); y += kHeight) list.paintAt(y, frame);
    };
    return kx::bench::timed(work);
}

void BM_LayOutAndPaintTenThousandRows(benchmark::State& state) {
    conversation();
    our_list_t ours;
    plain_list_t reference;
    kx::bench::interleaved_self_timed(
        state, [&] { return layOutAndPaintAll(ours); },
        [&] { return layOutAndPaintAll(reference); });
    state.counters["rows"] = kRows;
}
// Manual time reports the durations handed to the library, leaving out the untimed preparation
// around them.
BENCHMARK(BM_LayOutAndPaintTenThousandRows)->UseManualTime()->Unit(benchmark::kMillisecond);

template <class List>
kx::bench::interval_t scrollScreenful(List& list, int& y) {
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // Moves on one screenful and wraps: with an end of 2000 the offsets go 568, 1136, then 1704 %
    // 1432 = 272. The max() keeps the divisor positive when the content fits on one screen, where
    // `y` stays 0.
    y = (y + kHeight) % std::max(1, list.end() - kHeight);
    auto work = [&] { list.paintAt(y, frame); };
    return kx::bench::timed(work);
}

void BM_ScrollOneScreenful(benchmark::State& state) {
    conversation();
    our_list_t ours;
    plain_list_t reference;
    // Loaded once, outside the timing, so the iterations measure scrolling and painting over rows
    // already in place.
    ours.load();
    reference.load();
    // Each list keeps its own offset, because their content heights differ and so they wrap at
    // different points.
    int ourY = 0, refY = 0;
    kx::bench::interleaved_self_timed(
        state, [&] { return scrollScreenful(ours, ourY); },
        [&] { return scrollScreenful(reference, refY); });
    // Has to follow the timed run, as it converts the `ours_us` counter from microseconds.
    state.counters["screenful_ms"] = state.counters["ours_us"] / 1000.0;
}
BENCHMARK(BM_ScrollOneScreenful)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed. A value already
    // set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return kx::bench::run_benchmarks(
        argc, argv, {"--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"});
}
