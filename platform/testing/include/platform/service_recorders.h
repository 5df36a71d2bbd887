#pragma once
// The recorder of the outside services' calls: installed as their sink on first use, it keeps
// every call in order for tests and the shell to read (and, when a file is set, appends each to
// it as a line of JSON).
#include <QList>
#include <QString>
#include <QVariantMap>
#include <mutex>

#include "platform/outside_services.h"

namespace platform {

class ServiceLog {
public:
    static ServiceLog& shared();
    ~ServiceLog();

    void record(const QString& service, const QString& call, const QVariantMap& arguments = {});
    QList<ServiceCall> calls(const QString& service = {}) const;
    void clear();
    // Also append each call to `path` as one JSON line (empty: memory only).
    void setFile(const QString& path);

private:
    ServiceLog();

    mutable std::mutex mutex_;
    QList<ServiceCall> calls_;
    QString file_;
};

}  // namespace platform
