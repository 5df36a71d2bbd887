#pragma once
// Two small views the screens use: the circular progress view (a ring filled clockwise from the
// top by the progress, 0 to 1, its thickness a ratio of the radius, square or round ends) and the
// search bar a table carries as its header (a text field with a clear and a cancel button that
// reports its text as it changes).
#include <QColor>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace platform {

class CircularProgressView : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressView(QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return progress_; }
    // The ring's thickness as a part of the radius (0.01 to 1).
    void setThicknessRatio(double ratio);
    void setRoundedEnds(bool rounded);
    void setColours(const QColor& track, const QColor& progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 0;
    double thickness_ = 0.1;
    bool rounded_ = true;
    QColor track_{0xdd, 0xdd, 0xdd};
    QColor bar_{0x1e, 0x90, 0xff};
};

class SearchBar : public QWidget {
    Q_OBJECT
public:
    explicit SearchBar(QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& text);
    QLineEdit* field() const { return field_; }

signals:
    void textChanged(const QString& text);
    // Return pressed in the field.
    void searchPressed(const QString& text);
    // The cancel button: the text is emptied first.
    void cancelled();

private:
    QLineEdit* field_;
    QPushButton* cancel_;
};

}  // namespace platform
