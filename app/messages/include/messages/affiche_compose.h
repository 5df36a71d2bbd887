#pragma once
// The checks of the announcement compose form and the reading of its picture upload: lengths in
// UTF-16 code units (one per Chinese character), the title tested first; the stored names joined
// for "AddNotice" without the trailing "," the upload reply gives them.
#include <QList>
#include <QString>

#include "core/picture_upload.h"

namespace kx::app {

inline constexpr int kAfficheTitleMin = 2;
inline constexpr int kAfficheTitleMax = 50;
inline constexpr int kAfficheContentMin = 2;
inline constexpr int kAfficheContentMax = 200;

// The refusal the form shows, or a null text when title and text may be sent.
QString afficheFormError(const QString& title, const QString& content);

// What the upload of the announcement's pictures came to.
struct KXAffichePictures {
    QString images;       // the stored names joined by "," ("" when none was stored)
    int notStored = 0;    // well-formed replies whose status was not "OK"
    bool broken = false;  // a request that failed or a reply that does not read as one
};
KXAffichePictures affichePictures(const QList<KXUploadResult>& results);

}  // namespace kx::app
