#pragma once
// The time limits of the account and attendance screens, with the phone's values as defaults;
// tests shorten them.
#include <chrono>

namespace kx::app {

struct KXAccountTiming {
    std::chrono::milliseconds clockTick{1000};          // the check-in screen's clock
    std::chrono::milliseconds pageLoadTimeout{10000};   // each statistics or history page load
    std::chrono::milliseconds captchaTick{1000};        // the code button's countdown
    std::chrono::milliseconds captchaReenable{120000};  // another code may be asked for
    std::chrono::milliseconds captchaValidity{600000};  // the code's validity on the button
    std::chrono::milliseconds returnDelay{500};         // success shown before going back
    // The check-in's position: the first report is awaited this long after the screen opens,
    // and each address this long after its position; then the failure is told.
    std::chrono::milliseconds positionTimeout{30000};
    std::chrono::milliseconds geocodeTimeout{15000};
};

KXAccountTiming& accountTiming();

}  // namespace kx::app
