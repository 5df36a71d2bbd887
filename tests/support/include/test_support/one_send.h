#pragma once
// The rule of every app screen that sends a request on a press, checked for one screen: a press
// sends; its answer, a success, comes back before the next press; the presses after it, while
// the screen still shows (a double click against a quick reply, a key press under an overlay),
// send nothing more, and the controls it greys look refused. Each folder's table of its screens
// runs this for every screen that sends.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <functional>
#include <map>

#include "core/ui/form_submission.h"
#include "test_support/global_queue_hold.h"
#include "test_support/screen_classes.h"

namespace kx_test {

struct one_send_case_t {
    // The screen, ready to send: once it is gone, a press cannot reach it.
    QPointer<QWidget> screen;
    // The press as the user makes it (a click on the button), and as the screen takes it (its
    // press handler, reached also when the button is greyed or covered).
    std::function<void()> click;
    std::function<void()> press;
    // The requests the screen sent so far.
    std::function<int()> sent;
    // The first answer was taken (its success shows).
    std::function<bool()> answered;
};

// A row of a folder's table of screens that send: the screen and how the fixture opens it.
template <class Fixture>
struct one_send_row_t {
    const char* screen;
    one_send_case_t (*open)(Fixture&);
};

// A control the form greyed after its success looks refused: drawn greyed, it differs from the
// same control drawn enabled (a style sheet that sets a background and no disabled state draws
// both alike).
inline void expect_greyed_controls_look_refused(QWidget* screen) {
    const kx::app::KXFormSubmission* submission = kx::app::KXFormSubmission::of(screen);
    if (!submission) return;
    for (QWidget* control : submission->controls()) {
        if (control->isEnabled() || !control->isVisible()) continue;
        const QImage greyed = control->grab().toImage();
        control->setEnabled(true);
        const QImage enabled = control->grab().toImage();
        control->setEnabled(false);
        const auto* button = qobject_cast<const QAbstractButton*>(control);
        EXPECT_NE(greyed, enabled)
            << control->metaObject()->className() << " \""
            << (button ? button->text() : control->objectName()).toStdString()
            << "\" looks the same greyed as when it takes presses";
    }
}

inline void expect_one_send_around_the_answer(const one_send_case_t& c) {
    ASSERT_TRUE(c.screen);
    ASSERT_EQ(c.sent(), 0) << "nothing sent before the press";
    c.click();
    ASSERT_TRUE(QTest::qWaitFor(c.answered, 10000)) << "the answer came back";
    ASSERT_EQ(c.sent(), 1);
    if (c.screen) expect_greyed_controls_look_refused(c.screen);
    for (int again = 0; again < 2 && c.screen; ++again) {
        SCOPED_TRACE(again);
        if (again == 0)
            c.click();
        else
            c.press();
        QCoreApplication::processEvents();
        EXPECT_EQ(c.sent(), 1) << "a press after the answer sends nothing";
    }
}

// A screen whose press carries the user's own photo encodes it off the GUI thread: while the
// global queue is held the press has sent nothing (it waits for the encoding) and the screen
// still answers; presses meanwhile send nothing more (the press's guard holds); let go, the one
// request goes and its answer comes back. `sent` counts what reached the service (the upload or
// the request carrying the photo).
inline void expect_the_photo_encoded_off_the_gui_thread(const one_send_case_t& c) {
    ASSERT_TRUE(c.screen);
    ASSERT_EQ(c.sent(), 0) << "nothing sent before the press";
    global_queue_hold hold;
    ASSERT_TRUE(hold.held());
    c.click();
    // Encoded on the GUI thread, the request would be on its way now and reach the service.
    EXPECT_FALSE(QTest::qWaitFor([&] { return c.sent() > 0; }, 1000))
        << "the photo was encoded on the GUI thread";
    if (c.screen) c.press();
    QCoreApplication::processEvents();
    hold.release();
    ASSERT_TRUE(QTest::qWaitFor(c.answered, 15000)) << "the answer came back";
    QCoreApplication::processEvents();
    EXPECT_EQ(c.sent(), 1) << "one request for the presses around the encoding";
}

// Every screen of the folder is in its table: a screen that sends on a press has a case, any
// other says why no press of it can send one thing twice.
inline void expect_every_screen_in_the_table(const QString& sourceDir, const QString& folder,
                                             const QStringList& cases,
                                             const std::map<QString, QString>& sendsNothing) {
    expect_table_names_every_screen(sourceDir, folder, cases, sendsNothing, "in its table");
}

}  // namespace kx_test
