#pragma once
// The user defaults: typed values by key in a property-list file under the app's preferences
// folder, kept by QSettings. An absent key reads as an invalid QVariant (and a null QString),
// which is never confused with a stored empty text. Safe to use from any thread.
#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>

class QSettings;

namespace platform {

class UserDefaults {
public:
    // Values kept in the property list at `filePath` (made on the first write). A file that
    // cannot be read is kept as "<filePath>.unreadable" and the defaults start empty.
    explicit UserDefaults(const QString& filePath);
    // Writes what is still pending.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The app's defaults: "<application name>.plist" in preferencesFolder(), made on first use.
    // Set the app's home folder before the first call.
    static UserDefaults& standard();

    QString filePath() const;

    bool contains(const QString& key) const;
    // The stored value with the type it was stored with; invalid when absent.
    QVariant object(const QString& key) const;
    // Stores `value`; an invalid QVariant removes the key. The value must have a property-list
    // form (text, number, flag, date, data, and lists and maps of them).
    void setObject(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed reads in the phone's manner: a text (numbers read as their decimal text; null when
    // absent or of another kind), an integer, a real or a flag (0 or false when absent; texts
    // are read as numbers), a list or a map (empty when absent or of another kind), bytes.
    QString string(const QString& key) const;
    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    bool boolean(const QString& key) const;
    QVariantList array(const QString& key) const;
    QVariantMap dictionary(const QString& key) const;
    QByteArray data(const QString& key) const;

    void setString(const QString& key, const QString& value) { setObject(key, value); }
    void setInteger(const QString& key, qint64 value) { setObject(key, qlonglong(value)); }
    void setReal(const QString& key, double value) { setObject(key, value); }
    void setBoolean(const QString& key, bool value) { setObject(key, value); }

    // Writes pending changes to the file now; false when the file cannot be written.
    bool synchronize();

private:
    mutable std::mutex lock_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace platform
