#pragma once
// How far a sender's time stamp is believed: a stamp more than `future` ahead of the arrival or
// more than `past` behind it is replaced by the arrival time.
#include <QtGlobal>
#include <chrono>

namespace kx::app::im {

qint64 boundedStamp(qint64 stamp, qint64 arrival, std::chrono::milliseconds future,
                    std::chrono::milliseconds past);

}  // namespace kx::app::im
