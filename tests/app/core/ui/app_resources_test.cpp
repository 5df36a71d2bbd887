// The resources the code names: every ":/..." path written in the app's and the platform's
// sources is in a resource compiled into the app once the storyboard of every folder's scenes is
// made (each folder registers its pictures with its scenes), and a picture among them reads; and
// every picture name the sources hand a folder's picture helper is drawn by it.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "chat/ui/chat_screen_look.h"
#include "chatkit/vesk_pictures.h"
#include "core/shell/app_delegate.h"
#include "core/ui/contact_cells.h"
#include "inspection/ui/patrol_view_cell.h"
#include "platform/phone_window.h"
#include "platform/screen.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "video/ui/store_pictures.h"

namespace {

struct NamedResource {
    QString path;
    QString file;    // where the code names it
    QString helper;  // the picture helper it is handed to, if any
};

// Each match of `pattern` in the sources under `folder`: the last group it captured, its first
// (when that is another), and where it is.
QList<NamedResource> matchesIn(const QString& folder, const QRegularExpression& pattern) {
    QList<NamedResource> named;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile source(it.next());
        if (!source.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(source.readAll());
        for (auto m = pattern.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch match = m.next();
            const int last = match.lastCapturedIndex();
            named.append({match.captured(last), source.fileName(),
                          last >= 2 ? match.captured(1) : QString()});
        }
    }
    return named;
}

// The ":/..." texts of the sources under `folder` (not "://", the end of a scheme).
QList<NamedResource> namedResources(const QString& folder) {
    static const QRegularExpression quoted(QStringLiteral("\"(:/[^/\"][^\"]*)\""));
    return matchesIn(folder, quoted);
}

// The picture helpers, by the name the code calls them.
const std::map<QString, std::function<QImage(const QString&)>>& pictureHelpers() {
    using namespace kx::app;
    static const std::map<QString, std::function<QImage(const QString&)>> helpers{
        {QStringLiteral("veskPicture"), veskPicture},
        {QStringLiteral("chatPicture"), chatPicture},
        {QStringLiteral("storePicture"), storePicture},
        {QStringLiteral("contactPicture"), contactPicture},
        {QStringLiteral("patrolStatusPixmap"),
         [](const QString& name) { return patrolStatusPixmap(name).toImage(); }},
    };
    return helpers;
}

}  // namespace

// A literal name handed whole to a picture helper ("chatPicture(QStringLiteral("addContact.png"))",
// not the head of a name made at run time) names a picture the helper draws: no control that
// shows it is blank. Names made at run time (a
// model's, a button's chosen state) the helpers report themselves, which fails the test that
// meets them (tests/support/qt_main).
TEST(AppResources, EveryPictureTheCodeNamesIsDrawn) {
    static const QRegularExpression call(QStringLiteral(
        "\\b(veskPicture|chatPicture|storePicture|contactPicture|patrolStatusPixmap)\\s*\\(\\s*"
        "(?:(?:QStringLiteral|QLatin1String|QString::fromLatin1)\\(\\s*\"([^\"]+)\"\\s*\\)"
        "|\"([^\"]+)\")\\s*\\)"));
    const QList<NamedResource> named = matchesIn(QStringLiteral(KX_SOURCE_DIR "/app"), call);
    ASSERT_GE(named.size(), 10) << "the scan finds the names the code uses";
    for (const NamedResource& r : named) {
        const auto found = pictureHelpers().find(r.helper);
        ASSERT_NE(found, pictureHelpers().end()) << r.helper.toStdString();
        EXPECT_FALSE(found->second(r.path).isNull())
            << r.helper.toStdString() << "(\"" << r.path.toStdString() << "\"), named in "
            << r.file.toStdString();
    }
}

TEST(AppResources, EveryResourceTheCodeNamesIsCompiledIn) {
    QTemporaryDir folder;
    kx::test::TestAppServices services(folder.path());
    const auto board = kx::app::makeMainStoryboard(services.context);
    QList<NamedResource> named;
    for (const char* root : {"app", "platform"})
        named += namedResources(QStringLiteral(KX_SOURCE_DIR "/") + QLatin1String(root));
    ASSERT_GE(named.size(), 3) << "the scan finds the names the code uses";
    for (const NamedResource& r : named) {
        EXPECT_TRUE(QFile::exists(r.path))
            << r.path.toStdString() << ", named in " << r.file.toStdString();
        if (QFile::exists(r.path) && r.path.endsWith(QLatin1String(".png"))) {
            EXPECT_TRUE(QImageReader(r.path).canRead()) << r.path.toStdString();
        }
    }
}
