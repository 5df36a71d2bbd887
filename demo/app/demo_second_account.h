#pragma once
// The demo's second chat account, signed in beside the app's own on a service and folder of its
// own, for the steps that need someone to write to or call the app.
#include <QString>
#include <memory>

#include "core/im_service.h"
#include "demo_tour.h"

namespace demo {

struct second_account_t {
    QString me;                                   // the app's own chat account
    QString name;                                 // the second account
    QString folder;                               // its folder under the tour's output
    std::unique_ptr<kx::app::ImService> service;  // null when it could not sign in
};

// Signs the demo account that is not the app's in; on failure the step fails (named `step`)
// and the service is null. `folderPrefix` keeps each step's folders apart.
second_account_t signInSecondAccount(demo_tour_t& tour, const QString& step,
                                     const QString& folderPrefix);

}  // namespace demo
