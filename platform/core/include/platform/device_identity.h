#pragma once
// What the app reads about the phone it runs on, read from this machine where Linux has it:
// - the user's name for the phone: the host name;
// - the system name and version: the distribution's (QSysInfo), e.g. "debian" and "12";
// - the model: the machine's product name from DMI ("/sys/class/dmi/id/product_name"), else the
//   CPU architecture; the localised model is the same text;
// - the machine identifier: the CPU architecture with the kernel version;
// - the vendor identifier: a UUID made from the machine id and the app's organisation, the same
//   for every start of the app's vendor on this machine;
// - the current Wi-Fi network's name: NetworkManager's active wireless connection over D-Bus;
//   null where there is none (no NetworkManager, wired, or headless).
// Tests and the shell set any of them (`setIdentityOverride`); a set value wins.
#include <QString>

namespace platform {

enum class IdentityField {
    phoneName,
    systemName,
    systemVersion,
    model,
    localizedModel,
    machineIdentifier,
    vendorIdentifier,
    wifiSsid
};

QString deviceIdentity(IdentityField field);
// A null text removes the override.
void setIdentityOverride(IdentityField field, const QString& value);
void clearIdentityOverrides();

inline QString currentWifiSsid() {
    return deviceIdentity(IdentityField::wifiSsid);
}

}  // namespace platform
