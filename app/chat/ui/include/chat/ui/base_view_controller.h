#pragma once
// The chat screens' base screen: a plain screen whose content starts below the navigation bar.
#include "platform/screen.h"

namespace kx::app {

class BaseViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit BaseViewController(QWidget* parent = nullptr) : platform::Screen(parent) {}
};

}  // namespace kx::app
