/*
 * Gathers the app's name, version and service addresses, together with facts about the machine,
 * into one read-only object. The constructor fills it on first use from built-in maps, Qt's system
 * information and uname. Nothing is read again afterwards, so a host name changed while the app
 * runs is not noticed.
 */
#include "core/app_info.h"

#include <sys/utsname.h>

#include <QSysInfo>
#include <QUuid>

namespace kx::app {

const KXAppInfo& KXAppInfo::sharedAppInfo() {
    // A function's static is initialised once even when several threads ask at the same time.
    static const KXAppInfo info;
    return info;
}

// The constructor looks these entries up by their exact key text, so a key renamed here must be
// renamed there too.
QVariantMap KXAppInfo::infoDictionary() {
    return {
        {QStringLiteral("CFBundleDisplayName"), QStringLiteral("澜视")},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0.0")},
        {QStringLiteral("OMEServiceUrl"), QStringLiteral("https://kx-inspect.test")},
        {QStringLiteral("NetStatusTestUrl"), QStringLiteral("https://kx-inspect.test")},
        {QStringLiteral("PushGatewayServiceUrl"), QStringLiteral("https://kx-inspect.test/push")}};
}

QVariantMap KXAppInfo::appInfoResource() {
    return {{QStringLiteral("OEMAboutUs"), QStringLiteral("澜视：门店远程巡查。")}};
}

// Answers the hardware name that the system reports, such as "x86_64". If uname fails the result
// is empty, and currentPhoneType passes that through unchanged.
QString KXAppInfo::KX_DeviceVersionInfo() {
    utsname u{};
    if (uname(&u) != 0) return QString();
    return QString::fromLocal8Bit(u.machine);
}

// Turns a hardware identifier into a readable name by exact, case-sensitive comparison:
// "iPhone5,3" gives "iPhone 5C". An identifier not in the table, such as "aarch64", comes back as
// it is.
QString KXAppInfo::currentPhoneType(const QString& machine) {
    struct Row {
        // Six is what the longest row, iPad 3, needs; a row with more identifiers needs a larger
        // array. The loop below skips the null places.
        const char* ids[6];  // unused places are null
        const char* name;
    };
    static const Row names[] = {
        {{"i386", "x86_64"}, "Simulator"},
        {{"iPhone1,1"}, "iPhone 1"},
        {{"iPhone1,2"}, "iPhone 3"},
        {{"iPhone2,1"}, "iPhone 3S"},
        {{"iPhone3,1", "iPhone3,2"}, "iPhone 4"},
        {{"iPhone4,1"}, "iPhone 4S"},
        {{"iPhone5,1", "iPhone5,2"}, "iPhone 5"},
        {{"iPhone5,3", "iPhone5,4"}, "iPhone 5C"},
        {{"iPhone6,1", "iPhone6,2"}, "iPhone 5S"},
        {{"iPhone7,2"}, "iPhone6"},
        {{"iPhone7,1"}, "iPhone6Plus"},
        {{"iPod1,1"}, "iPod Touch 1"},
        {{"iPod2,1"}, "iPod Touch 2"},
        {{"iPod3,1"}, "iPod Touch 3"},
        {{"iPod4,1"}, "iPod Touch 4"},
        {{"iPod5,1"}, "iPod Touch 5"},
        {{"iPad1,1"}, "iPad 1"},
        {{"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}, "iPad 2"},
        {{"iPad2,5", "iPad2,6", "iPad2,7"}, "iPad Mini"},
        {{"iPad3,1", "iPad3,2", "iPad3,3", "iPad3,4", "iPad3,5", "iPad3,6"}, "iPad 3"},
    };
    for (const Row& row : names)
        for (const char* id : row.ids)
            if (id && machine == QLatin1String(id)) return QString::fromUtf8(row.name);
    return machine;
}

KXAppInfo::KXAppInfo() {
    const QVariantMap info = infoDictionary();
    // A key missing from the map gives an empty string, not an error.
    auto text = [](const QVariantMap& map, const char* key) {
        const QVariant v = map.value(QLatin1String(key));
        return v.isValid() ? v.toString() : QString();
    };
    userPhoneName = QSysInfo::machineHostName();
    // These describe the machine the app runs on, so on a desktop phoneVersion is the system's
    // version and phoneModel the kernel's type, such as "linux".
    deviceName = QSysInfo::productType();
    phoneVersion = QSysInfo::productVersion();
    phoneModel = QSysInfo::kernelType();
    localPhoneModel = QSysInfo::prettyProductName();
    bundleCurName = text(info, "CFBundleDisplayName");
    bundleCurVersion = text(info, "CFBundleShortVersionString");
    // The vendor identifier: stable for this app on this machine, telling nothing of either.
    uuid = QUuid::createUuidV5(QUuid(QStringLiteral("{6f0d3c3e-5b7a-4f35-9a5e-2f8e5f0b1c11}")),
                               QSysInfo::machineUniqueId())
               .toString(QUuid::WithoutBraces)
               .toUpper();
    // On a 64-bit Intel desktop the hardware name is "x86_64", so this becomes "Simulator".
    phoneType = currentPhoneType(KX_DeviceVersionInfo());
    oemServiceUrl = text(info, "OMEServiceUrl");
    netStatusUrl = text(info, "NetStatusTestUrl");
    pushGatewayServiceUrl = text(info, "PushGatewayServiceUrl");
    aboutUs = text(appInfoResource(), "OEMAboutUs");
}

}  // namespace kx::app
