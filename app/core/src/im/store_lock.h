#pragma once
// The lock of an account's store folder: held by one client at a time, as long as it has the
// store open. It is the system's advisory lock on an open file of the folder ("store.lock"), so
// the kernel lets it go when its holder closes it or ends in any way (quit, kill, crash): a lock
// left behind is never taken for a live one, nor a live one for a lock left behind, whatever the
// holder is called. A second open of the file, in this process or another, does not get it.
// A lock file that is not a plain file (a symbolic link, which is never followed, a folder, a
// device) or that the system will not open is no lock at all: it is not held, and `whyNotHeld`
// says what it is rather than blaming another client.
#include <QString>

namespace kx::app::im {

class StoreLock {
public:
    // Takes the lock of `folder` (made if it is not there) without waiting: `held()` says
    // whether it was got.
    explicit StoreLock(const QString& folder);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock is not held, in words for the log: another client holds it, or what the lock
    // file is that it could not be used (empty while held).
    const QString& whyNotHeld() const { return whyNotHeld_; }

private:
    int fd_ = -1;
    QString whyNotHeld_;
};

}  // namespace kx::app::im
