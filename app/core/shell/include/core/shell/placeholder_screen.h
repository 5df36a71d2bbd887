#pragma once
// A screen that stands for a scene whose screen is not built yet: its title and a line saying
// so, so that a segue to it opens something a person can go back from.
#include <QString>

#include "platform/screen.h"

namespace kx::app {

class KXPlaceholderScreen : public platform::Screen {
    Q_OBJECT
public:
    KXPlaceholderScreen(const QString& scene, const QString& title, QWidget* parent = nullptr);

protected:
    void viewDidLoad() override;

private:
    QString heading_;
};

}  // namespace kx::app
