#pragma once
// The keyboard-avoidance manager the app switches on at launch. On the phone it slides the screen
// up so a text field stays above the on-screen keyboard; the desktop has no on-screen keyboard to
// avoid, so the switch is kept and nothing else happens.
namespace platform {

class KeyboardManager {
public:
    static KeyboardManager& shared();
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    KeyboardManager() = default;
    bool enabled_ = false;
};

}  // namespace platform
