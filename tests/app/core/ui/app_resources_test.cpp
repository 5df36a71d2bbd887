// The resources the code names: every ":/..." path written in the app's and the platform's
// sources is in a resource compiled into the app once the storyboard of every folder's scenes is
// made (each folder registers its pictures with its scenes), and a picture among them reads.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/shell/app_delegate.h"
#include "platform/phone_window.h"
#include "platform/screen.h"
#include "platform/storyboard.h"
#include "test_app_services.h"

namespace {

struct NamedResource {
    QString path;
    QString file;  // where the code names it
};

// The ":/..." texts of the sources under `folder` (not "://", the end of a scheme).
QList<NamedResource> namedResources(const QString& folder) {
    static const QRegularExpression quoted(QStringLiteral("\"(:/[^/\"][^\"]*)\""));
    QList<NamedResource> named;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile source(it.next());
        if (!source.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(source.readAll());
        for (auto m = quoted.globalMatch(text); m.hasNext();)
            named.append({m.next().captured(1), source.fileName()});
    }
    return named;
}

}  // namespace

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
