/*
 * Answers an identity field from an override when one is set, and from the running machine
 * otherwise. The override map is shared and guarded by one mutex, which lookup and setters both
 * take. Machine values are not kept here, so each call without an override asks the system again
 * and can see a changed host name or network.
 */
#include "platform/device_identity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QMap>
#include <QSysInfo>
#include <QUuid>
#include <mutex>

namespace platform {
namespace {

std::mutex identityMutex;
// Callers hold identityMutex for as long as they use the returned map or an iterator into it.
QMap<IdentityField, QString>& overrides() {
    static QMap<IdentityField, QString> map;
    return map;
}

QString dmiProductName() {
    QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

// NetworkManager: the primary connection, when it is wireless, names its network.
QString networkManagerSsid() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return {};
    const QString service = QStringLiteral("org.freedesktop.NetworkManager");
    QDBusInterface nm(service, QStringLiteral("/org/freedesktop/NetworkManager"), service, bus);
    if (!nm.isValid()) return {};
    const auto primary = nm.property("PrimaryConnection").value<QDBusObjectPath>();
    // NetworkManager gives the path "/" when there is no primary connection, so there is no object
    // to ask further.
    if (primary.path().isEmpty() || primary.path() == QLatin1String("/")) return {};
    QDBusInterface active(service, primary.path(),
                          QStringLiteral("org.freedesktop.NetworkManager.Connection.Active"), bus);
    if (active.property("Type").toString() != QLatin1String("802-11-wireless")) return {};
    const QString id = active.property("Id").toString();
    return id.isEmpty() ? QString() : id;
}

QString fromMachine(IdentityField field) {
    switch (field) {
        case IdentityField::phoneName:
            return QSysInfo::machineHostName();
        case IdentityField::systemName:
            return QSysInfo::productType();
        case IdentityField::systemVersion:
            return QSysInfo::productVersion();
        case IdentityField::model:
        case IdentityField::localizedModel: {
            const QString product = dmiProductName();
            return product.isEmpty() ? QSysInfo::currentCpuArchitecture() : product;
        }
        case IdentityField::machineIdentifier:
            return QSysInfo::currentCpuArchitecture() + QLatin1Char(',') +
                   QSysInfo::kernelVersion();
        case IdentityField::vendorIdentifier: {
            // A version 5 UUID is a hash of this namespace and the text below, so the same machine
            // and organization name yield the same identifier on each call. Changing the
            // namespace, the separator or the organization name changes the identifier.
            const QUuid ns(QStringLiteral("{6f0c1a52-3b8e-4d47-9a21-5c7e0b9d3f18}"));
            QByteArray machine = QSysInfo::machineUniqueId();
            if (machine.isEmpty()) machine = QSysInfo::machineHostName().toUtf8();
            return QUuid::createUuidV5(
                       ns, machine + '/' + QCoreApplication::organizationName().toUtf8())
                .toString(QUuid::WithoutBraces)
                .toUpper();
        }
        case IdentityField::wifiSsid:
            return networkManagerSsid();
    }
    return {};
}

}  // namespace

QString deviceIdentity(IdentityField field) {
    {
        // Held for the map lookup only: fromMachine may wait on D-Bus or a file, and other callers
        // need not wait with it.
        std::lock_guard lock(identityMutex);
        auto it = overrides().constFind(field);
        if (it != overrides().constEnd()) return *it;
    }
    return fromMachine(field);
}

void setIdentityOverride(IdentityField field, const QString& value) {
    std::lock_guard lock(identityMutex);
    // Null removes the override, while an empty but non-null string is stored and then returned as
    // the field's value.
    if (value.isNull())
        overrides().remove(field);
    else
        overrides().insert(field, value);
}

void clearIdentityOverrides() {
    std::lock_guard lock(identityMutex);
    overrides().clear();
}

}  // namespace platform
