#include "im/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "core/app_log.h"

namespace kx::app::im {

StoreLock::StoreLock(const QString& folder) {
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/store.lock"));
    // Not inherited by a program the app starts: a child would hold the lock past the app.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qCWarning(kxAppLog) << "chat store lock cannot be opened:" << folder;
        return;
    }
    // Per open file: a second open in the same process is refused as another process's is.
    int r = 0;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

StoreLock::~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the file
}

}  // namespace kx::app::im
