/*
 * Checks an announcement's title and content before posting, and folds the results of its picture
 * uploads into one comma-separated list of names.
 */
#include "messages/affiche_compose.h"

#include <QStringList>

namespace kx::app {

// A null string means the form is accepted. The title is checked first, so one message is given
// even when both are wrong.
QString afficheFormError(const QString& title, const QString& content) {
    if (title.size() < kAfficheTitleMin || title.size() > kAfficheTitleMax)
        return QStringLiteral("请输入2-50字标题");
    if (content.size() < kAfficheContentMin || content.size() > kAfficheContentMax)
        return QStringLiteral("请输入2-200字的公告内容");
    return {};
}

KXAffichePictures affichePictures(const QList<KXUploadResult>& results) {
    KXAffichePictures out;
    QStringList names;
    for (const KXUploadResult& result : results) {
        // A reply reads only when its second piece splits into exactly a name and an address.
        const bool readable = result.error.isNull() && result.reply.wellFormed &&
                              !result.reply.shareUrl.contains(QLatin1Char(';'));
        if (!readable) {
            out.broken = true;
            continue;
        }
        // A stored a.jpg, one not stored and one unreadable give images "a.jpg", notStored 1 and
        // broken true.
        if (result.reply.stored())
            names.append(result.reply.name);
        else
            ++out.notStored;
    }
    out.images = names.isEmpty() ? QString(QLatin1String("")) : names.join(QLatin1Char(','));
    return out;
}

}  // namespace kx::app
