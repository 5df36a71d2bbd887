/*
 * Lists the alarm sounds of a property list as a flat, checkable Qt model. configAlarmSound reads
 * the file into three parallel lists of names, files and chosen marks, and the accessors and
 * data() read those lists by row. The lists must keep equal length, because data() checks the row
 * against the names alone before it reads a mark.
 */
#include "messages/alarm_sounds_model.h"

#include "platform/bundle.h"
#include "platform/property_list.h"

namespace kx::app {

KXAlarmSoundsModel::KXAlarmSoundsModel(QObject* parent) : QAbstractListModel(parent) {}

QString KXAlarmSoundsModel::bundledListPath() {
    return platform::Bundle::mainBundle().pathForResource(QStringLiteral("soundsFile"),
                                                          QStringLiteral("plist"));
}

// Returns a null string for an empty name or when the sound bundle cannot be opened.
QString KXAlarmSoundsModel::soundFilePath(const QString& name) {
    if (name.isEmpty()) return QString();
    const auto sounds = platform::Bundle::withPath(platform::Bundle::mainBundle().bundlePath() +
                                                   QStringLiteral("/AlarmSounds.bundle"));
    // The bundle refuses a name that reaches outside it.
    return sounds ? sounds->pathForResource(name, QStringLiteral("mp3")) : QString();
}

// Replaces the whole content inside a model reset. A missing or unreadable file, or one whose root
// is not a dictionary, leaves an empty model.
void KXAlarmSoundsModel::configAlarmSound(const QString& listPath) {
    beginResetModel();
    names_.clear();
    files_.clear();
    chosen_.clear();
    const std::optional<QVariant> list =
        listPath.isEmpty() ? std::nullopt : platform::readPropertyListFile(listPath);
    if (list && list->userType() == QMetaType::QVariantMap) {
        const QVariantMap sounds = list->toMap();
        // QVariantMap iterates in key order, so rows come out sorted by name whatever their order
        // in the file.
        for (auto it = sounds.cbegin(); it != sounds.cend(); ++it) {
            QString file = it.key();
            bool chosen = false;
            if (it.value().userType() == QMetaType::Bool) {
                chosen = it.value().toBool();
            } else if (it.value().userType() == QMetaType::QVariantMap) {
                const QVariantMap entry = it.value().toMap();
                const QVariant named = entry.value(QStringLiteral("file"));
                // A "file" value that is not text drops the entry, while an absent one keeps the
                // key as file name. So {"Bell": true} gives name and file "Bell", chosen.
                if (named.isValid() && named.userType() != QMetaType::QString) continue;
                if (named.isValid()) file = named.toString();
                chosen = entry.value(QStringLiteral("chosen")).toBool();
            } else {
                continue;
            }
            names_ << it.key();
            files_ << file;
            chosen_ << chosen;
        }
    }
    endResetModel();
}

QString KXAlarmSoundsModel::nameAt(int row) const {
    return row >= 0 && row < names_.size() ? names_[row] : QString();
}

QString KXAlarmSoundsModel::fileAt(int row) const {
    return row >= 0 && row < files_.size() ? files_[row] : QString();
}

bool KXAlarmSoundsModel::isChosen(int row) const {
    return row >= 0 && row < chosen_.size() && chosen_[row];
}

void KXAlarmSoundsModel::choose(int row) {
    // An already chosen row returns early, so views get no needless change signal. Marks on other
    // rows are left alone.
    if (row < 0 || row >= chosen_.size() || chosen_[row]) return;
    chosen_[row] = true;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

int KXAlarmSoundsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : names_.size();
}

QVariant KXAlarmSoundsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size()) return {};
    if (role == Qt::DisplayRole) return names_[index.row()];
    if (role == Qt::CheckStateRole) return chosen_[index.row()] ? Qt::Checked : Qt::Unchecked;
    return {};
}

}  // namespace kx::app
