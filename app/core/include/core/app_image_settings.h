#pragma once
// "GetAppSettings": the web service names the start picture and the three sign-in pictures; each
// is downloaded and kept in the start-picture folder ("kAdOneImage.png", "kAdTwoImage.png",
// "kAdThreeImage.png", "kLaunch.png": JPEG data at full quality, written atomically), and a
// download that fails deletes its file. Like every request, the operation and the pictures go
// over https with the app's pinned certificates.
#include <QString>
#include <QStringList>
#include <functional>

struct KXAppImageFiles {
    static QStringList bannerNames() {
        return {QStringLiteral("kAdOneImage.png"), QStringLiteral("kAdTwoImage.png"),
                QStringLiteral("kAdThreeImage.png")};
    }
    static QString launchName() { return QStringLiteral("kLaunch.png"); }
};

class KXAppImageSettings {
public:
    KXAppImageSettings() = delete;
    // Sends "GetAppSettings"; on a reply starts the four downloads into `folder` and then calls
    // `replied` (whatever the reply held); on a failure only `failed` runs (the app does nothing
    // then). `pictureDone` runs after each download has been written or its file deleted.
    static void getAppImageSettings(
        const QString& folder, std::function<void()> replied, std::function<void()> failed = {},
        std::function<void(const QString& file, bool stored)> pictureDone = {});
};
