#pragma once
// Class-level look of the kit's views (fonts, colours, sizes, margins, pictures). A value set on a
// class applies to every instance of that class and of its subclasses when the instance first
// shows, through the instance's property of that name; a value set on a subclass wins over one set
// on its base class. The kit sets each class's defaults once, when the class is first used.
// Values read back from a class are those set on that very class.
#include <QMarginsF>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>
#include <utility>

namespace kx::app {

class VeskAppearance {
public:
    // An invalid value takes the class back to the kit's default for `key` (none until the
    // class's defaults are installed).
    static void setValue(const QMetaObject& cls, const char* key, const QVariant& value);
    // What was set on `cls` itself (invalid when nothing was).
    static QVariant valueSetOn(const QMetaObject& cls, const char* key);
    // The value an instance of `cls` takes: the nearest class up the chain that set one.
    static QVariant value(const QMetaObject& cls, const char* key);
    // Installs the kit's defaults of `cls` unless they are in place already.
    static void installDefaults(const QMetaObject& cls, const QVariantMap& defaults);
    // Sets every value an instance of its class takes through the instance's properties.
    static void applyTo(QObject& instance);
};

// Sets a class value for a scope and puts the former one back (tests, previews); where there was
// none, the class's default, also when the defaults were installed while the scope lasted.
class VeskAppearanceScope {
public:
    VeskAppearanceScope(const QMetaObject& cls, const char* key, const QVariant& value)
        : cls_(cls), key_(key), before_(VeskAppearance::valueSetOn(cls, key)) {
        VeskAppearance::setValue(cls, key, value);
    }
    ~VeskAppearanceScope() { VeskAppearance::setValue(cls_, key_, before_); }
    VeskAppearanceScope(const VeskAppearanceScope&) = delete;
    VeskAppearanceScope& operator=(const VeskAppearanceScope&) = delete;

private:
    const QMetaObject& cls_;
    const char* key_;
    QVariant before_;
};

}  // namespace kx::app

// Margins (edge insets) travel as class values.
Q_DECLARE_METATYPE(QMarginsF)
