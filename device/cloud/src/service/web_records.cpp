#include "cloud/web_records.h"

#include <cstring>

#include "runtime/memory.h"

_KXUpdateInfo::_KXUpdateInfo() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

_KXUpdateInfo::_KXUpdateInfo(const _KXUpdateInfo& other) {
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    // The file list moves to the copy (the source is never a const object: records are only
    // copied out of the client's own temporaries and bound calls).
    const_cast<_KXUpdateInfo&>(other).Files = nullptr;
}

_KXUpdateInfo& _KXUpdateInfo::operator=(const _KXUpdateInfo& other) {
    if (this == &other) return *this;
    mem_free(Files);
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    const_cast<_KXUpdateInfo&>(other).Files = nullptr;
    return *this;
}

_KXUpdateInfo::~_KXUpdateInfo() {
    mem_free(Files);
}
