/*
 * Keeps appearance values per class in one process-wide store and writes them onto instances as Qt
 * properties. Values set by callers and a class's installed defaults share one map, and the
 * defaults are also kept apart so that a dropped value can return to them. Reading and applying
 * walk the meta-object chain, so a subclass inherits its bases' values and may override them. One
 * mutex guards the whole store.
 */
#include "chatkit/ui/vesk_appearance.h"

#include <QHash>
#include <QMutex>
#include <QSet>

namespace kx::app {

namespace {

// The class-level values: by class name, the values set on that class.
struct AppearanceStore {
    QMutex guard;
    QHash<QByteArray, QVariantMap> values;
    QSet<QByteArray> defaultsInstalled;
    QHash<QByteArray, QVariantMap> defaults;  // the kit's, by class, once installed
};

AppearanceStore& appearanceStore() {
    static AppearanceStore store;
    return store;
}

}  // namespace

void VeskAppearance::setValue(const QMetaObject& cls, const char* key, const QVariant& value) {
    AppearanceStore& store = appearanceStore();
    const QMutexLocker lock(&store.guard);
    const QByteArray name(cls.className());
    const QString k = QString::fromLatin1(key);
    QVariantMap& set = store.values[name];
    // An invalid QVariant is the request to drop the value rather than to store it.
    if (value.isValid()) {
        set.insert(k, value);
        return;
    }
    set.remove(k);
    // Back to the kit's default where there is one: a value set (and dropped) before the class
    // was first used must not take the default with it.
    const auto kit = store.defaults.constFind(name);
    if (kit != store.defaults.constEnd() && kit->contains(k)) set.insert(k, kit->value(k));
}

QVariant VeskAppearance::valueSetOn(const QMetaObject& cls, const char* key) {
    AppearanceStore& store = appearanceStore();
    const QMutexLocker lock(&store.guard);
    return store.values.value(QByteArray(cls.className())).value(QString::fromLatin1(key));
}

// The walk starts at cls and climbs, so the nearest class with a valid value wins; an invalid
// result means that no class in the chain has the key.
QVariant VeskAppearance::value(const QMetaObject& cls, const char* key) {
    AppearanceStore& store = appearanceStore();
    const QMutexLocker lock(&store.guard);
    for (const QMetaObject* c = &cls; c; c = c->superClass()) {
        const auto it = store.values.constFind(QByteArray(c->className()));
        if (it == store.values.constEnd()) continue;
        const QVariant v = it->value(QString::fromLatin1(key));
        if (v.isValid()) return v;
    }
    return {};
}

void VeskAppearance::installDefaults(const QMetaObject& cls, const QVariantMap& defaults) {
    AppearanceStore& store = appearanceStore();
    const QMutexLocker lock(&store.guard);
    const QByteArray name(cls.className());
    // Only the first call for a class counts, which lets each constructor of that class call this.
    if (store.defaultsInstalled.contains(name)) return;
    store.defaultsInstalled.insert(name);
    store.defaults.insert(name, defaults);
    QVariantMap& set = store.values[name];
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        if (!set.contains(it.key())) set.insert(it.key(), it.value());
}

// Collects under the lock but sets the properties after releasing it: a setter that came back to
// this store would deadlock on the non-recursive mutex. When called from a constructor,
// metaObject() yields the class whose constructor is running.
void VeskAppearance::applyTo(QObject& instance) {
    QVariantMap resolved;
    {
        AppearanceStore& store = appearanceStore();
        const QMutexLocker lock(&store.guard);
        // Base classes first, so that a subclass's value overwrites its base's.
        QList<const QMetaObject*> chain;
        for (const QMetaObject* c = instance.metaObject(); c; c = c->superClass()) chain.prepend(c);
        for (const QMetaObject* c : chain) {
            const auto it = store.values.constFind(QByteArray(c->className()));
            if (it == store.values.constEnd()) continue;
            for (auto v = it->constBegin(); v != it->constEnd(); ++v) resolved.insert(v.key(), *v);
        }
    }
    for (auto it = resolved.constBegin(); it != resolved.constEnd(); ++it)
        instance.setProperty(it.key().toLatin1().constData(), it.value());
}

}  // namespace kx::app
