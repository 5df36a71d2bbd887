#pragma once
// Leads the app's web-service client to another address (an impostor on the service's host, a
// server of a test's own), keeping the rest of its settings.
#include <QString>

#include "core/web_service_client.h"

namespace kx::test {

inline void leadServiceTo(kx::app::KXWebServiceClient& client, const QString& base) {
    kx::app::KXWebServiceSettings there = client.settings();
    there.baseAddress = base;
    client.setSettings(there);
}

}  // namespace kx::test
