/*
 * Keeps an application's settings in a property list file, through a QSettings with a custom
 * format made of readDefaults and writeDefaults. The typed getters fetch their value through
 * object(), which holds the lock, and convert their own copy afterwards. A missing key or a value
 * of an unsuitable type gives an empty or zero result, not an error.
 */
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include "platform/app_folders.h"
#include "platform/log.h"
#include "platform/property_list.h"

namespace platform {
namespace {

bool readDefaults(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray xml = device.readAll();
    // An empty or blank file counts as having no settings. Returning false instead would make
    // QSettings report a format error, and the constructor would set the file aside.
    if (xml.trimmed().isEmpty()) return true;
    QString error;
    const auto root = readPropertyList(xml, &error);
    if (!root || root->userType() != QMetaType::QVariantMap) {
        qCWarning(kxPlatformLog) << "user defaults unreadable:"
                                 << (root ? QStringLiteral("not a dict") : error);
        return false;
    }
    const QVariantMap values = root->toMap();
    for (auto it = values.cbegin(); it != values.cend(); ++it) map.insert(it.key(), it.value());
    return true;
}

bool writeDefaults(QIODevice& device, const QSettings::SettingsMap& map) {
    QVariantMap values;
    for (auto it = map.cbegin(); it != map.cend(); ++it) values.insert(it.key(), it.value());
    QString error;
    const auto xml = writePropertyList(values, &error);
    if (!xml) {
        qCWarning(kxPlatformLog) << "user defaults not written:" << error;
        return false;
    }
    // A short write counts as a failure too, so QSettings learns that the file is incomplete.
    return device.write(*xml) == xml->size();
}

QSettings::Format plistFormat() {
    // Registered once, on first use: each registration takes one of the few custom format slots
    // QSettings has.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("plist"), readDefaults, writeDefaults);
    return format;
}

}  // namespace

UserDefaults::UserDefaults(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, plistFormat())) {
    if (settings_->status() == QSettings::FormatError) {
        // QSettings would write over a file it could not read. Keep it beside, for a person to
        // look at, and start afresh.
        settings_.reset();
        const QString kept = filePath + QStringLiteral(".unreadable");
        // QFile::rename does not replace an existing file, so an earlier kept copy goes first and
        // only the latest unreadable file remains.
        QFile::remove(kept);
        QFile::rename(filePath, kept);
        qCWarning(kxPlatformLog) << "user defaults unreadable, kept as" << kept;
        settings_ = std::make_unique<QSettings>(filePath, plistFormat());
    }
    settings_->setFallbacksEnabled(false);
}

UserDefaults::~UserDefaults() {
    synchronize();
}

UserDefaults& UserDefaults::standard() {
    // The path is settled on the first call, so the application's name has to be set before it;
    // with no name the file is "app.plist".
    static UserDefaults defaults([] {
        QString name = QCoreApplication::applicationName();
        if (name.isEmpty()) name = QStringLiteral("app");
        return QDir(preferencesFolder()).filePath(name + QStringLiteral(".plist"));
    }());
    return defaults;
}

QString UserDefaults::filePath() const {
    std::lock_guard guard(lock_);
    return settings_->fileName();
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard guard(lock_);
    return settings_->contains(key);
}

QVariant UserDefaults::object(const QString& key) const {
    std::lock_guard guard(lock_);
    return settings_->value(key);
}

void UserDefaults::setObject(const QString& key, const QVariant& value) {
    std::lock_guard guard(lock_);
    // An invalid value removes the key, which is how remove() works; it leaves the locking to this
    // method.
    if (value.isValid())
        settings_->setValue(key, value);
    else
        settings_->remove(key);
}

void UserDefaults::remove(const QString& key) {
    setObject(key, QVariant());
}

QString UserDefaults::string(const QString& key) const {
    const QVariant v = object(key);
    switch (static_cast<QMetaType::Type>(v.userType())) {
        case QMetaType::QString: {
            QString s = v.toString();
            // A stored empty string comes back non-null, so a caller can tell it from the null
            // string that a missing key gives.
            return s.isNull() ? QString(QLatin1String("")) : s;
        }
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
            return v.toString();
        default:
            return QString();
    }
}

qint64 UserDefaults::integer(const QString& key) const {
    const QVariant v = object(key);
    // Text is read as a floating-point number and cut towards zero: " 12.7 " gives 12, and text
    // that is no number gives 0.
    if (v.userType() == QMetaType::QString) return qint64(v.toString().trimmed().toDouble());
    return v.canConvert<qlonglong>() ? v.toLongLong() : 0;
}

double UserDefaults::real(const QString& key) const {
    const QVariant v = object(key);
    return v.canConvert<double>() ? v.toDouble() : 0.0;
}

bool UserDefaults::boolean(const QString& key) const {
    const QVariant v = object(key);
    if (v.userType() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        // "YES" and "True" count in any case, as does a whole number other than zero: "2" is true,
        // while "0", "no" and "1.5" are false.
        return s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
               s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s.toLongLong() != 0;
    }
    return v.canConvert<bool>() && v.toBool();
}

QVariantList UserDefaults::array(const QString& key) const {
    const QVariant v = object(key);
    return v.userType() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionary(const QString& key) const {
    const QVariant v = object(key);
    return v.userType() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray UserDefaults::data(const QString& key) const {
    const QVariant v = object(key);
    // Without the type check, QVariant would turn a stored string into its UTF-8 bytes.
    return v.userType() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

bool UserDefaults::synchronize() {
    std::lock_guard guard(lock_);
    // Writes pending changes and also takes in what others changed in the file meanwhile.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace platform
