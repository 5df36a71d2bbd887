#pragma once
// The drop-down filter menu: a bar of column titles, each centred in its column with its
// triangle after it; pressing one drops a list of its rows below the bar over a dimmed mask;
// choosing a row makes it the column's title and reports it, a press on the mask closes the list
// unchanged.
#include <QColor>
#include <QList>
#include <QListWidget>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QPushButton;

namespace platform {

class DropDownMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;

    explicit DropDownMenu(QWidget* parent = nullptr);
    ~DropDownMenu() override;

    // One list of row titles per column; each column starts at `selected` (clamped).
    void setColumns(const QList<QStringList>& columns, const QList<int>& selected = {});
    int columnCount() const { return columns_.size(); }
    int selectedRow(int column) const { return selected_.value(column, -1); }
    void setSelectedRow(int column, int row);
    QString columnTitle(int column) const;

    void setIndicatorColour(const QColor& c);
    void setSeparatorColour(const QColor& c);
    void setTextColour(const QColor& c);

    // The dropped list while it shows, else null; the title buttons.
    QListWidget* openList() const { return list_; }
    QPushButton* titleButton(int column) const { return buttons_.value(column); }
    void open(int column);
    void close();

signals:
    // The user chose `row` of `column` (the column is retitled first).
    void selected(int column, int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // An open list follows the bar: the window's resize reaches the bar only after the window.
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void refreshTitles();
    // The mask over the window below the bar and the list hanging from the bar, for the window's
    // size as it is now: placed when the list opens and again whenever the window is resized.
    void placeOpenList();

    QList<QStringList> columns_;
    QList<int> selected_;
    QList<QPushButton*> buttons_;
    QColor indicator_{175, 175, 175};
    QColor separator_{210, 210, 210};
    QColor text_{83, 83, 83};
    QPointer<QWidget> mask_;
    QPointer<QListWidget> list_;
    QPointer<QWidget> watchedWindow_;
    int openColumn_ = -1;
};

}  // namespace platform
