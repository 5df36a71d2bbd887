#pragma once
// A test that moves the app's home folder to a folder of its own holds an app_home_scope: the
// process's home returns to the default on every way out of the test (a failed ASSERT included),
// so the tests after it in the same program never write into a folder already removed.
#include <QString>

#include "platform/app_folders.h"

namespace kx_test {

class app_home_scope {
public:
    explicit app_home_scope(const QString& root) { platform::setAppHomeFolder(root); }
    ~app_home_scope() { platform::setAppHomeFolder(QString()); }
    app_home_scope(const app_home_scope&) = delete;
    app_home_scope& operator=(const app_home_scope&) = delete;
};

}  // namespace kx_test
