#pragma once
// A test that points the process at another environment (a bus address, a config folder) holds
// an environment_scope per variable: the variable returns to its earlier value, or goes away if
// it had none, on every way out of the test (a failed ASSERT included), so the tests after it in
// the same program see the environment they started with.
#include <QByteArray>
#include <QtGlobal>

namespace kx_test {

class environment_scope {
public:
    environment_scope(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
        qputenv(name_, value);
    }
    ~environment_scope() {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    environment_scope(const environment_scope&) = delete;
    environment_scope& operator=(const environment_scope&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray saved_;
};

}  // namespace kx_test
