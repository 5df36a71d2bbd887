#pragma once
// The lock of an account's store folder: held by one client at a time, as long as it has the
// store open. It is the system's advisory lock on an open file of the folder ("store.lock"), so
// the kernel lets it go when its holder closes it or ends in any way (quit, kill, crash): a lock
// left behind is never taken for a live one, nor a live one for a lock left behind, whatever the
// holder is called. A second open of the file, in this process or another, does not get it.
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

private:
    int fd_ = -1;
};

}  // namespace kx::app::im
