#pragma once
// The app's identity: name and version, the machine it runs on and a few configuration values,
// read once when the one instance is made and never changed. The phone's information file and
// the "AppInfo" resource are, on the desktop, the two tables `infoDictionary()` and
// `appInfoResource()` compiled into the app.
#include <QString>
#include <QVariantMap>

namespace kx::app {

class KXAppInfo {
public:
    static const KXAppInfo& sharedAppInfo();

    // The app's information file ("CFBundleDisplayName", "CFBundleShortVersionString",
    // "OMEServiceUrl", "NetStatusTestUrl", "PushGatewayServiceUrl").
    static QVariantMap infoDictionary();
    // The "AppInfo" resource ("OEMAboutUs").
    static QVariantMap appInfoResource();

    // The machine identifier (uname's "machine").
    static QString KX_DeviceVersionInfo();
    // The marketing name of a machine identifier; an identifier of no known model is returned
    // unchanged.
    static QString currentPhoneType(const QString& machine);

    QString userPhoneName;
    QString deviceName;
    QString phoneVersion;
    QString phoneModel;
    QString localPhoneModel;
    QString bundleCurName;
    QString bundleCurVersion;
    QString uuid;
    QString phoneType;
    QString oemServiceUrl;
    QString netStatusUrl;
    QString pushGatewayServiceUrl;
    QString aboutUs;

private:
    KXAppInfo();
};

}  // namespace kx::app
