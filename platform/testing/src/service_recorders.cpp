/*
 * Collects the service calls reported through the process-wide sink, keeping them in memory and,
 * when a file is set, appending them there too. The sink is installed when the log is constructed
 * and removed when it is destroyed, so calls are collected only after shared has first been used.
 */
#include "platform/service_recorders.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/log.h"

namespace platform {

ServiceLog& ServiceLog::shared() {
    static ServiceLog log;
    return log;
}

ServiceLog::ServiceLog() {
    setServiceCallSink([this](const ServiceCall& c) { record(c.service, c.call, c.arguments); });
}

ServiceLog::~ServiceLog() {
    setServiceCallSink({});
}

void ServiceLog::record(const QString& service, const QString& call, const QVariantMap& arguments) {
    std::lock_guard lock(mutex_);
    calls_.append({service, call, arguments});
    // The call is already in memory here, so a missing or unwritable file loses only the written
    // line.
    if (file_.isEmpty()) return;
    QFile file(file_);
    if (!file.open(QIODevice::Append)) {
        qCWarning(kxPlatformLog) << "service log" << file_ << "cannot be written";
        return;
    }
    QJsonObject line{{"service", service},
                     {"call", call},
                     {"arguments", QJsonObject::fromVariantMap(arguments)}};
    // Compact JSON has no line breaks, so each call takes exactly one line.
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QList<ServiceCall> ServiceLog::calls(const QString& service) const {
    std::lock_guard lock(mutex_);
    if (service.isEmpty()) return calls_;
    QList<ServiceCall> some;
    for (const auto& c : calls_)
        if (c.service == service) some.append(c);
    return some;
}

void ServiceLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void ServiceLog::setFile(const QString& path) {
    std::lock_guard lock(mutex_);
    file_ = path;
}

}  // namespace platform
