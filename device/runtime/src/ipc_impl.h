#pragma once
// The mutex and event classes behind "uid.impl.bas.ipc.mutex" and "uid.impl.bas.ipc.event2".
#include <condition_variable>
#include <memory>
#include <mutex>

#include "runtime/event.h"
#include "runtime/mutex.h"
#include "runtime/object.h"

class mutex_t : public bio_base_t<mutex_t> {
public:
    virtual ~mutex_t() = default;
    int lock();
    bool try_lock();
    int unlock();

private:
    std::recursive_mutex mutex_;
};

struct event_state_t {
    bool signalled = false;
    std::mutex mutex;
    std::condition_variable cond;  // waits run on the monotonic clock
};

class event_t : public bio_base_t<event_t> {
public:
    event_t();
    ~event_t();
    int wait(int ms);
    bool set();
    bool reset();

private:
    std::unique_ptr<event_state_t> state_;  // null only when it could not be made
};
