#pragma once
// The auto-layout builder in Qt's form: a layout that places each widget by anchors to its
// parent's edges and centre, with fixed sizes where given, as constraint builders say "left 10,
// right 10, top 20, height 44". An edge left out lets the size (or the size hint) decide.
#include <QLayout>
#include <QList>
#include <optional>

namespace platform {

struct Anchors {
    std::optional<int> left, top, right, bottom;  // distances from the parent's edges
    std::optional<int> width, height;
    std::optional<int> centreX, centreY;  // offsets of the centre from the parent's centre

    static Anchors fill(int margin = 0) {
        Anchors a;
        a.left = a.top = a.right = a.bottom = margin;
        return a;
    }
};

class AnchorLayout : public QLayout {
    Q_OBJECT
public:
    explicit AnchorLayout(QWidget* parent = nullptr) : QLayout(parent) {}
    ~AnchorLayout() override;

    // Adds `widget` (made a child of the layout's widget) placed by `anchors`.
    void add(QWidget* widget, const Anchors& anchors);
    // Changes the anchors of a widget already in the layout.
    void setAnchors(QWidget* widget, const Anchors& anchors);
    // Where `anchors` put an item of `hint` size inside `area`.
    static QRect place(const Anchors& anchors, const QRect& area, QSize hint);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return items_.size(); }
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        Anchors anchors;
    };
    QList<Entry> items_;
};

}  // namespace platform
