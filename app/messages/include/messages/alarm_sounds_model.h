#pragma once
// The alarm sounds the app ships, as a list model: one row per sound of the "soundsFile" list of
// the app's bundle, checked when the list marks it chosen. Choosing a row marks it (others keep
// their marks, so several can be checked); the marks live only in the model, and a new model
// reads the list's marks again.
//
// The list is a dictionary from the name a row shows to the sound's entry: either the chosen
// mark alone (the sound's file then has the row's name), or a dictionary with "chosen" and
// "file", the name of the sound's file in "AlarmSounds", so that a row shows its name in the
// user's language while the file keeps its own.
#include <QAbstractListModel>
#include <QStringList>
#include <QVector>

namespace kx::app {

class KXAlarmSoundsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit KXAlarmSoundsModel(QObject* parent = nullptr);

    // Reads the list from a property-list file; a missing or unreadable file gives no rows, an
    // entry of another form is left out.
    void configAlarmSound(const QString& listPath);
    // The list of the app's bundle.
    static QString bundledListPath();
    // The sound file of `name` in the bundle's "AlarmSounds" folder; null when there is none.
    static QString soundFilePath(const QString& name);

    // The name the row shows, and the name of its sound's file.
    QString nameAt(int row) const;
    QString fileAt(int row) const;
    bool isChosen(int row) const;
    void choose(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList names_;
    QStringList files_;
    QVector<bool> chosen_;
};

}  // namespace kx::app
