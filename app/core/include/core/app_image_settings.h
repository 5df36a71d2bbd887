#pragma once
// "GetAppSettings": the web service names the start picture and the three sign-in pictures; each
// is downloaded and kept in the start-picture folder ("kAdOneImage.png", "kAdTwoImage.png",
// "kAdThreeImage.png", "kLaunch.png": JPEG data at full quality, written atomically), and a
// download that fails (a picture past the loader's bounds among them) deletes its file; the
// pictures are written off the GUI thread. Like every request, the operation and the pictures go
// over https with the app's pinned certificates. The request and its downloads belong to this
// object and end with it.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace platform {
class ImageLoader;
}

namespace kx::app {

class KXReplyDocument;
class KXWebServiceClient;

// What a "GetAppSettings" reply names, in the order of the files: the three sign-in pictures,
// then the start picture, each as the https address the app downloads it from (the reply's
// address without its scheme, trimmed; an empty one names no picture); nothing for a reply
// without the result.
std::optional<QList<QUrl>> readAppSettingsPictures(const KXReplyDocument& reply);

struct KXAppImageFiles {
    static QStringList bannerNames() {
        return {QStringLiteral("kAdOneImage.png"), QStringLiteral("kAdTwoImage.png"),
                QStringLiteral("kAdThreeImage.png")};
    }
    static QString launchName() { return QStringLiteral("kLaunch.png"); }
};

class KXAppImageSettings : public QObject {
    Q_OBJECT
public:
    KXAppImageSettings(KXWebServiceClient& web, platform::ImageLoader& images, QString folder,
                       QObject* parent = nullptr);
    ~KXAppImageSettings() override;

    // Sends "GetAppSettings"; on a reply starts the four downloads into the folder and then
    // announces `answered` (whatever the reply held); on a failure only `failed` with its
    // description (the app does nothing then, unless the certificate was refused). A picture
    // the reply names no address for is asked of nobody: its file goes, as after a failed
    // download.
    void getAppImageSettings();

signals:
    void answered();
    void failed(const QString& description);
    // After each download has been written or its file deleted.
    void pictureDone(const QString& file, bool stored);

private:
    void download(const QUrl& url, const QString& file);

    KXWebServiceClient& web_;
    platform::ImageLoader& images_;
    QString folder_;
    QList<quint64> downloads_;
};

}  // namespace kx::app
