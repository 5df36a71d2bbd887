#include "im/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>

namespace kx::app::im {

namespace {

// What a file of this mode is, when it is no plain file; empty otherwise.
QString kindOtherThanFile(mode_t mode) {
    if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (!S_ISREG(mode)) return QStringLiteral("not a plain file");
    return {};
}

QString cannotBeUsed(const QString& path, const QString& what) {
    return QStringLiteral("its lock file %1 cannot be used: %2").arg(path, what);
}

}  // namespace

StoreLock::StoreLock(const QString& folder) {
    QDir().mkpath(folder);
    const QString name = folder + QStringLiteral("/store.lock");
    const QByteArray path = QFile::encodeName(name);
    // Not inherited by a program the app starts: a child would hold the lock past the app. Not
    // waiting on whatever a file that is not plain (a pipe) would make an open wait for.
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        QString what;
        if (::lstat(path.constData(), &st) == 0) what = kindOtherThanFile(st.st_mode);
        if (what.isEmpty()) what = qt_error_string(error);
        whyNotHeld_ = cannotBeUsed(name, what);
        return;
    }
    struct stat st {};
    const QString what =
        ::fstat(fd, &st) == 0 ? kindOtherThanFile(st.st_mode) : qt_error_string(errno);
    if (!what.isEmpty()) {
        ::close(fd);
        whyNotHeld_ = cannotBeUsed(name, what);
        return;
    }
    // Per open file: a second open in the same process is refused as another process's is.
    int r = 0;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int error = errno;
        ::close(fd);
        whyNotHeld_ = error == EWOULDBLOCK ? QStringLiteral("in use by another client")
                                           : cannotBeUsed(name, qt_error_string(error));
        return;
    }
    fd_ = fd;
}

StoreLock::~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the file
}

}  // namespace kx::app::im
