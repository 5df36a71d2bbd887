#pragma once
// Whether a call's sound reaches both its sides: the datagrams each side's ICE components take
// in, counted from when the count starts.
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>
#include <gtest/gtest.h>

#include <QObject>
#include <QtTest/QTest>
#include <chrono>

namespace kx::test {

// The datagrams that reach the sound of a call's side, counted from now.
struct SoundArrivals {
    int count = 0;
    QObject context;
    explicit SoundArrivals(QXmppCall& call) {
        auto* ice =
            call.audioStream() ? call.audioStream()->findChild<QXmppIceConnection*>() : nullptr;
        if (!ice) return;
        const auto components = ice->findChildren<QXmppIceComponent*>();
        for (QXmppIceComponent* component : components)
            QObject::connect(component, &QXmppIceComponent::datagramReceived, &context,
                             [this] { ++count; });
    }
};

// A second of sound (fifty datagrams) arrives at both sides of a call, `first` and `second`
// (named so), within `bound`.
inline ::testing::AssertionResult soundArrivesAtBoth(QXmppCall& first, const char* firstName,
                                                     QXmppCall& second, const char* secondName,
                                                     std::chrono::milliseconds bound) {
    constexpr int kPackets = 50;
    SoundArrivals atFirst(first), atSecond(second);
    if (QTest::qWaitFor([&] { return atFirst.count >= kPackets && atSecond.count >= kPackets; },
                        int(bound.count())))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << atFirst.count << " packets at " << firstName << ", "
                                         << atSecond.count << " at " << secondName;
}

}  // namespace kx::test
