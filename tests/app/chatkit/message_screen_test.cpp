// The message screen against a recording chat service: paging with time rows, sending and send
// results, refusals, resend, read acks by kind and visibility, read receipts, deleting rows,
// arriving messages of other conversations, and chat rooms (remembered joins, a join that ends
// after the screen closed, hints of other rooms, being kicked).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <future>

#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_chat_bar_more_view.h"
#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/ui/vesk_location_view_controller.h"
#include "chatkit/ui/vesk_message_cell.h"
#include "chatkit/ui/vesk_message_view_controller.h"
#include "chatkit/ui/vesk_record_view.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_joined_chatrooms.h"
#include "chatkit/vk_cd_device_manager.h"
#include "chatkit/vk_movie_converter.h"
#include "chatkit/vk_video_frame.h"
#include "core/localized_strings.h"
#include "fake_chat_manager.h"
#include "platform/alert_controller.h"
#include "platform/application.h"
#include "platform/audio_session.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/image_picker.h"
#include "platform/menu_controller.h"
#include "platform/movie_player.h"
#include "platform/phone_window.h"
#include "platform/photo_browser.h"
#include "platform/scripted_geocoder.h"
#include "platform/text_sides.h"
#include "platform/user_defaults.h"
#include "platform/virtual_audio_device.h"
#include "test_movies.h"
#include "test_support/bounded_pictures.h"
#include "test_support/global_queue_hold.h"

namespace kx::app {
namespace {

constexpr qint64 kBase = 1'700'000'000'000;

class MessageScreen : public ::testing::Test {
protected:
    void SetUp() override {
        VKCDDeviceManagerOptions options;
        options.homeFolder = dir.path();
        voice = std::make_unique<VKCDDeviceManager>(options);
    }

    VeskMessageViewController* open(const QString& chatter = QStringLiteral("bob"),
                                    ImConversationType type = ImConversationType::chat,
                                    platform::ImageLoader* loader = nullptr) {
        VeskMessageModelContext context;
        context.loginAccount = chat.account;
        context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
        VeskMessageScreenSettings settings;
        settings.pictureFolder = dir.filePath(QStringLiteral("pictures"));
        settings.imageLoader = loader;
        auto* screen = VeskMessageViewController::create(chat, defaults, chatter, type, context,
                                                         settings, voice.get());
        screen->resize(320, 568);
        screen->loadViewIfNeeded();
        screen->hooks().stringForDate = [](const QDateTime& d) {
            return QString::number(d.toMSecsSinceEpoch() / 60000);
        };
        return screen;
    }

    ImMessagePtr incoming(const QString& id, qint64 ms,
                          ImMessageBodyType type = ImMessageBodyType::text,
                          const QString& chatter = QStringLiteral("bob"),
                          ImMessageType kind = ImMessageType::chat) {
        auto m = std::make_shared<ImMessage>();
        m->messageId = id;
        m->from = chatter;
        m->to = chat.account;
        m->conversationChatter = chatter;
        m->messageType = kind;
        m->timestamp = ms;
        ImMessageBody body;
        body.type = type;
        body.text = id;
        if (type == ImMessageBodyType::voice)
            body.downloadStatus = ImAttachmentDownloadStatus::succeeded;
        m->bodies.push_back(body);
        return m;
    }

    // Waits for the screen's worker to hand its rows over.
    static bool waitRows(VeskMessageViewController& s, int count) {
        return QTest::qWaitFor([&] { return s.rowsModel()->rowCount() == count; }, 5000);
    }
    static QStringList shape(const VeskMessageViewController& s) {
        QStringList out;
        for (const auto& r : s.rowsModel()->rows())
            out << (r.isTimeRow() ? QStringLiteral("T") : r.model->messageId());
        return out;
    }

    QTemporaryDir dir;
    test::FakeChatManager chat;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<VKCDDeviceManager> voice;
};

TEST_F(MessageScreen, EmptyChatterGivesNoScreenAndAnEmptyConversationLoadsNothing) {
    EXPECT_EQ(VeskMessageViewController::create(chat, defaults, QString(), ImConversationType::chat,
                                                {}, {}, voice.get()),
              nullptr);
    std::unique_ptr<VeskMessageViewController> s(open());
    s->tableViewDidTriggerHeaderRefresh();
    QTest::qWait(50);  // nothing comes
    EXPECT_EQ(s->rowsModel()->rowCount(), 0);
    EXPECT_TRUE(chat.hasDelegate(s.get()));
}

TEST_F(MessageScreen, PagesOfTenKeepOneTimeTextAndThePlace) {
    for (int i = 0; i < 25; ++i)
        chat.messages[QStringLiteral("bob")].push_back(
            incoming(QStringLiteral("m%1").arg(i), kBase + i * 10'000));
    std::unique_ptr<VeskMessageViewController> s(open());
    s->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->messsagesSource().size() == 10; }, 5000));
    ASSERT_TRUE(waitRows(*s, 12));
    EXPECT_EQ(s->messsagesSource().front()->messageId, QStringLiteral("m15"));

    s->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->messsagesSource().size() == 20; }, 5000));
    QStringList texts;
    for (const auto& r : s->rowsModel()->rows())
        if (r.isTimeRow()) texts << r.timeText;
    EXPECT_EQ(texts.removeDuplicates(), 0);
    EXPECT_EQ(s->messsagesSource().front()->messageId, QStringLiteral("m5"));
    EXPECT_EQ(shape(*s).first(), QStringLiteral("T"));
    // The worker's time tag follows the newest message: a new message 5 s later joins its group.
    const int before = s->rowsModel()->rowCount();
    chat.nextTime = kBase + 245'000;
    s->sendTextMessage(QStringLiteral("late"));
    ASSERT_TRUE(waitRows(*s, before + 1));
}

// The service stores an arriving message before it announces it: a page read in between holds
// messages the screen also gets announced, and a second pull before the first page is in asks
// from the same oldest row. Either way every message is shown once, in order.
TEST_F(MessageScreen, PagesReadWhileMessagesArriveShowEachMessageOnceInOrder) {
    for (const bool pullAgain : {false, true}) {
        SCOPED_TRACE(pullAgain ? "pulled again before the page came" : "pulled once");
        auto& stored = chat.messages[QStringLiteral("bob")];
        stored.clear();
        for (int i = 0; i < 25; ++i) {
            stored.push_back(incoming(QStringLiteral("m%1").arg(i), kBase + i * 1'000));
            stored.back()->storeSequence = i + 1;
        }
        std::unique_ptr<VeskMessageViewController> s(open());
        chat.holdPages = true;
        s->tableViewDidTriggerHeaderRefresh();
        // The last three were stored before the page was read and are announced now, as the
        // service's own records. Whether they show at once or wait for the page, each shows once.
        chat.notifyDelegates([&](ImChatManagerDelegate& d) {
            for (int i = 22; i < 25; ++i)
                d.didReceiveMessage(std::make_shared<ImMessage>(*stored[i]));
        });
        if (pullAgain) s->tableViewDidTriggerHeaderRefresh();
        chat.holdPages = false;
        chat.answerPages();
        ASSERT_TRUE(QTest::qWaitFor([&] { return s->messsagesSource().size() > 3; }, 5000));
        while (s->messsagesSource().size() < stored.size()) {
            const size_t before = s->messsagesSource().size();
            s->tableViewDidTriggerHeaderRefresh();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return s->messsagesSource().size() > before; }, 5000));
        }
        QStringList shown, expected;
        for (const ImMessagePtr& m : s->messsagesSource()) shown << m->messageId;
        for (const ImMessagePtr& m : stored) expected << m->messageId;
        EXPECT_EQ(shown, expected);
        ASSERT_TRUE(waitRows(*s, 26));
        EXPECT_EQ(shape(*s), QStringList{"T"} + expected);
    }
}

// The rows load their pictures by address through the loader the screen's settings name (the
// app context's); without one they keep their placeholders.
TEST_F(MessageScreen, RowsLoadPicturesThroughTheScreensLoader) {
    chat.messages[QStringLiteral("bob")].push_back(incoming(QStringLiteral("m0"), kBase));
    platform::HttpClient client;
    platform::ImageLoader loader(client, dir.filePath(QStringLiteral("images")));
    for (platform::ImageLoader* given : {&loader, static_cast<platform::ImageLoader*>(nullptr)}) {
        std::unique_ptr<VeskMessageViewController> s(
            open(QStringLiteral("bob"), ImConversationType::chat, given));
        s->show();
        s->tableViewDidTriggerHeaderRefresh();
        ASSERT_TRUE(waitRows(*s, 2));
        VeskMessageCell* cell = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return (cell = qobject_cast<VeskMessageCell*>(s->tableView()->cellForRow({0, 1})));
            },
            5000));
        EXPECT_EQ(cell->imageLoader(), given);
    }
}

// The screen's grey is its own background: a bubble's labels stay clear, so the bubble's picture
// shows under its text, not a grey box the size of the text.
TEST_F(MessageScreen, BubbleTextsLeaveTheBubblePictureUnderThem) {
    QImage green(40, 40, QImage::Format_ARGB32);
    green.fill(QColor(160, 230, 100));
    const VeskAppearanceScope send(VeskBaseMessageCell::staticMetaObject,
                                   "sendBubbleBackgroundImage", QVariant::fromValue(green));
    std::unique_ptr<VeskMessageViewController> s(open());
    s->show();
    ASSERT_TRUE(s->sendTextMessage(QStringLiteral("好的，收到")));
    ASSERT_TRUE(waitRows(*s, 2));
    VeskMessageCell* cell = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            cell = qobject_cast<VeskMessageCell*>(s->tableView()->cellForRow({0, 1}));
            return cell && cell->bubbleView()->textLabel() &&
                   cell->bubbleView()->textLabel()->width() > 20;
        },
        5000));
    QLabel* label = cell->bubbleView()->textLabel();
    const QImage shot = s->grab().toImage();
    const QRect area(label->mapTo(s.get(), QPoint()), label->size());
    int grey = 0, fill = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            grey += c == QColor(248, 248, 248);
            fill += c == QColor(160, 230, 100);
        }
    EXPECT_EQ(grey, 0) << "the screen's grey under the text";
    EXPECT_GT(fill, area.width() * area.height() / 3) << "the bubble's picture under the text";
}

TEST_F(MessageScreen, SendResultsRefusalsAndResend) {
    std::unique_ptr<VeskMessageViewController> s(open());
    EXPECT_EQ(s->sendTextMessage(QString()), nullptr);
    const ImMessagePtr sent = s->sendTextMessage(QStringLiteral("hello"));
    ASSERT_TRUE(sent);
    ASSERT_TRUE(waitRows(*s, 2));
    const auto model = s->rowsModel()->rows()[1].model;
    EXPECT_EQ(model->messageStatus(), VeskMessageDeliveryState::delivering);

    // The service reports another record of the same message: the row takes its state.
    auto reported = std::make_shared<ImMessage>(*sent);
    reported->deliveryState = ImMessageDeliveryState::delivered;
    QSignalSpy changed(s->rowsModel(), &QAbstractItemModel::dataChanged);
    chat.notifyDelegates(
        [&](ImChatManagerDelegate& d) { d.didSendMessage(reported, std::nullopt); });
    EXPECT_EQ(model->messageStatus(), VeskMessageDeliveryState::delivered);
    EXPECT_EQ(changed.count(), 1);

    // Delivered: the status button does nothing.
    s->statusButtonSelected(model);
    EXPECT_TRUE(chat.resent.empty());

    // A refusal for its content: failed, with the hint; then a resend.
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessageId(sent->messageId, QStringLiteral("bob"),
                              ImError{ImErrorCode::messageContainsForbiddenWords, QString()});
    });
    EXPECT_EQ(model->messageStatus(), VeskMessageDeliveryState::failed);
    EXPECT_EQ(s->lastHint(), localizedString(QStringLiteral("message.forbiddenWords")));
    s->statusButtonSelected(model);
    ASSERT_EQ(chat.resent.size(), 1u);
    EXPECT_EQ(chat.resent[0], sent);

    // A result of another conversation changes nothing.
    auto other = std::make_shared<ImMessage>(*sent);
    other->conversationChatter = QStringLiteral("carol");
    other->deliveryState = ImMessageDeliveryState::failed;
    chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didSendMessage(other, std::nullopt); });
    EXPECT_EQ(model->messageStatus(), VeskMessageDeliveryState::delivering);
}

// A text longer than the chat server passes on is refused before it goes out: the row turns
// failed and the user is told why.
TEST_F(MessageScreen, ATextTooLongIsRefusedWithItsReason) {
    std::unique_ptr<VeskMessageViewController> s(open());
    const ImMessagePtr sent = s->sendTextMessage(QStringLiteral("a long text"));
    ASSERT_TRUE(sent);
    ASSERT_TRUE(waitRows(*s, 2));
    const auto model = s->rowsModel()->rows()[1].model;
    auto refused = std::make_shared<ImMessage>(*sent);
    refused->deliveryState = ImMessageDeliveryState::failed;
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didSendMessage(refused, ImError{ImErrorCode::messageTooLong,
                                          localizedString(QStringLiteral("message.tooLong"))});
    });
    EXPECT_EQ(model->messageStatus(), VeskMessageDeliveryState::failed);
    EXPECT_EQ(s->lastHint(), localizedString(QStringLiteral("message.tooLong")));
}

TEST_F(MessageScreen, AcksOnlyForOneToOneWhileVisibleAndMediaWhenOpened) {
    std::unique_ptr<VeskMessageViewController> s(open());
    s->setIsViewDidAppear(true);
    const auto text = incoming(QStringLiteral("t1"), kBase);
    const auto voiceMessage =
        incoming(QStringLiteral("v1"), kBase + 1000, ImMessageBodyType::voice);
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(text);
        d.didReceiveMessage(voiceMessage);
        d.didReceiveMessage(incoming(QStringLiteral("x1"), kBase, ImMessageBodyType::text,
                                     QStringLiteral("carol")));
    });
    ASSERT_TRUE(waitRows(*s, 3));
    ASSERT_EQ(chat.acked.size(), 1u);
    EXPECT_EQ(chat.acked[0], text);
    EXPECT_EQ(chat.markedOne, (QStringList{"t1", "v1"}));

    // Opening the voice message acknowledges it and marks it played.
    s->messageCellSelected(s->rowsModel()->rows()[2].model);
    ASSERT_EQ(chat.acked.size(), 2u);
    EXPECT_EQ(chat.acked[1], voiceMessage);
    EXPECT_TRUE(voiceMessage->ext.value(QStringLiteral("isPlayed")).toBool());
    EXPECT_EQ(chat.extStored.size(), 1u);

    // In the background nothing is acknowledged or marked read; back, the text is caught up.
    s->setAppInBackground(true);
    const auto late = incoming(QStringLiteral("t2"), kBase + 2000);
    chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(late); });
    EXPECT_EQ(chat.acked.size(), 2u);
    EXPECT_EQ(chat.markedOne.size(), 2);
    s->setAppInBackground(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.acked.size() == 3; }, 5000));
    EXPECT_EQ(chat.acked[2], late);
    EXPECT_EQ(shape(*s), (QStringList{"T", "t1", "v1", "t2"}));
}

// The screen follows the application's life cycle: while the app is not active (a minimised
// window, the app in the background) nothing is acknowledged or marked read; becoming active
// rebuilds the rows and catches the acks up.
TEST_F(MessageScreen, AcksFollowTheApplicationsLifeCycle) {
    platform::Application application;
    application.finishLaunching();
    std::unique_ptr<VeskMessageViewController> s(open());
    s->setIsViewDidAppear(true);
    EXPECT_FALSE(s->isAppInBackground());
    const auto first = incoming(QStringLiteral("t1"), kBase);
    chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(first); });
    ASSERT_TRUE(waitRows(*s, 2));
    ASSERT_EQ(chat.acked.size(), 1u);

    struct Away {
        const char* name;
        std::function<void()> leave;
    };
    const Away aways[] = {{"inactive", [&] { application.resignActive(); }},
                          {"background", [&] { application.enterBackground(); }}};
    int n = 2;
    for (const Away& away : aways) {
        SCOPED_TRACE(away.name);
        away.leave();
        EXPECT_TRUE(s->isAppInBackground());
        const int index = n++;
        const auto late = incoming(QStringLiteral("t%1").arg(index), kBase + index * 1000);
        const auto marked = chat.markedOne.size();
        const auto acked = chat.acked.size();
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(late); });
        ASSERT_TRUE(waitRows(*s, index + 1));
        EXPECT_EQ(chat.acked.size(), acked);
        EXPECT_EQ(chat.markedOne.size(), marked);
        application.becomeActive();
        EXPECT_FALSE(s->isAppInBackground());
        ASSERT_TRUE(QTest::qWaitFor([&] { return chat.acked.size() == acked + 1; }, 5000));
        EXPECT_EQ(chat.acked.back(), late);
    }
    EXPECT_EQ(shape(*s), (QStringList{"T", "t1", "t2", "t3"}));

    // A screen made while the app is away starts away.
    application.resignActive();
    std::unique_ptr<VeskMessageViewController> later(open());
    EXPECT_TRUE(later->isAppInBackground());
    application.becomeActive();
    EXPECT_FALSE(later->isAppInBackground());
}

// A message added while the rows are being rebuilt for the app's return keeps its place and its
// row.
TEST_F(MessageScreen, MessageAddedDuringTheReturnRebuildIsKept) {
    std::unique_ptr<VeskMessageViewController> s(open());
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(incoming(QStringLiteral("a"), kBase));
        d.didReceiveMessage(incoming(QStringLiteral("b"), kBase + 1000));
    });
    ASSERT_TRUE(waitRows(*s, 3));
    s->setAppInBackground(true);
    s->setAppInBackground(false);
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(incoming(QStringLiteral("c"), kBase + 2000));
    });
    ASSERT_TRUE(waitRows(*s, 4));
    QTest::qWait(50);  // nothing more comes: no message shown twice
    ASSERT_EQ(s->messsagesSource().size(), 3u);
    EXPECT_EQ(s->messsagesSource().back()->messageId, QStringLiteral("c"));
    EXPECT_EQ(shape(*s), (QStringList{"T", "a", "b", "c"}));
}

// A tapped received picture opens in the photo browser once decoded off the GUI thread, no
// larger than the browser shows it; one whose header declares a size past the bounds, or that is
// no picture, is refused with the hint and never decoded.
TEST_F(MessageScreen, TappedPictureOpensInTheBrowserUnlessItIsTooLarge) {
    for (const test::picture_case_t& c : test::boundedPictureCases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VeskMessageViewController> s(open());
        s->setIsViewDidAppear(true);
        const QString path = test::expectPictureFileRead(
            dir.path(), c, platform::pictureLimits(platform::PictureUse::chatPicture));
        const auto m = incoming(QStringLiteral("p"), kBase, ImMessageBodyType::image);
        m->bodies[0].localPath = path;
        m->bodies[0].downloadStatus = ImAttachmentDownloadStatus::succeeded;
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
        ASSERT_TRUE(waitRows(*s, 2));
        s->messageCellSelected(s->rowsModel()->rows()[1].model);
        if (c.read) {
            auto* browser = qobject_cast<platform::PhotoBrowser*>(s->presentedScreen());
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return (browser = qobject_cast<platform::PhotoBrowser*>(s->presentedScreen()));
                },
                5000));
            EXPECT_EQ(browser->count(), 1);
            EXPECT_EQ(s->readManager().photos().size(), 1);
            // No larger than the browser shows it.
            EXPECT_EQ(s->readManager().photos()[0].value<QImage>().size(),
                      platform::pictureReadSize(
                          test::declaredSize(c.bytes),
                          platform::pictureLimits(platform::PictureUse::chatPicture)));
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return s->lastHint() == localizedString("message.imageFail"); }, 5000));
            EXPECT_EQ(s->presentedScreen(), nullptr);
        }
    }
}

// A received picture, video or voice message whose file the chat cache gave back since it was
// fetched (the message still says it is on the phone) is fetched again when tapped.
TEST_F(MessageScreen, ATappedAttachmentWhoseFileWasGivenBackIsFetchedAgain) {
    for (const ImMessageBodyType type :
         {ImMessageBodyType::image, ImMessageBodyType::video, ImMessageBodyType::voice}) {
        SCOPED_TRACE(int(type));
        std::unique_ptr<VeskMessageViewController> s(open());
        s->setIsViewDidAppear(true);
        const auto m = incoming(QStringLiteral("given-back"), kBase, type);
        m->bodies[0].localPath = dir.filePath(QStringLiteral("files/m0.file"));
        m->bodies[0].remotePath = QStringLiteral("https://share.example/a");
        m->bodies[0].downloadStatus = ImAttachmentDownloadStatus::succeeded;
        m->bodies[0].thumbnailDownloadStatus = ImAttachmentDownloadStatus::succeeded;
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
        ASSERT_TRUE(waitRows(*s, 2));
        const auto fetched = chat.fetched.size();
        s->messageCellSelected(s->rowsModel()->rows()[1].model);
        ASSERT_EQ(chat.fetched.size(), fetched + 1);
        EXPECT_EQ(chat.fetched.back(), m);
        EXPECT_EQ(s->presentedScreen(), nullptr);
    }
}

// Rows are made on the worker from copies taken when the messages came; the GUI thread may go on
// writing the records meanwhile (under TSan a shared record would show as a race). Once shown,
// each row wraps the live record again and follows it.
TEST_F(MessageScreen, RowsAreMadeFromCopiesAndThenFollowTheLiveRecords) {
    std::unique_ptr<VeskMessageViewController> s(open());
    std::vector<ImMessagePtr> live;
    for (int i = 0; i < 20; ++i)
        live.push_back(incoming(QStringLiteral("v%1").arg(i), kBase + i, ImMessageBodyType::voice));
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        for (const ImMessagePtr& m : live) d.didReceiveMessage(m);
    });
    // Written while the worker makes the rows.
    for (int round = 0; round < 50 && s->rowsModel()->rowCount() < 21; ++round) {
        for (const ImMessagePtr& m : live) {
            m->ext.insert(QStringLiteral("seen"), round);
            m->bodies[0].localPath =
                QStringLiteral("/voice/%1-%2.amr").arg(m->messageId).arg(round);
        }
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitRows(*s, 21));
    for (std::size_t i = 0; i < live.size(); ++i) {
        const auto& model = s->rowsModel()->rows()[i + 1].model;
        ASSERT_EQ(VeskImMessage::recordOf(*model), live[i]);
        EXPECT_FALSE(model->isMessageRead());
        live[i]->isReadAcked = true;
        EXPECT_TRUE(model->isMessageRead());
    }
    // A replaced row (an attachment arrived) wraps the live record too.
    s->reloadTableViewDataWithMessage(live[3]);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return s->rowsModel()->rows()[4].model->fileLocalPath() == live[3]->bodies[0].localPath;
        },
        5000));
    EXPECT_EQ(VeskImMessage::recordOf(*s->rowsModel()->rows()[4].model), live[3]);
}

// The hooks a subclass or the app sets take over from the screen's defaults.
TEST_F(MessageScreen, HooksTakeOverTheDefaults) {
    std::unique_ptr<VeskMessageViewController> s(open());
    s->setIsViewDidAppear(true);
    QStringList heard;
    struct Progress : ImProgressDelegate {
        void setProgress(float, const ImMessagePtr&, const ImMessageBody&) override {}
    } ownProgress;
    auto& h = s->hooks();
    h.didSendMessageModel = [&](const auto& m) { heard << "sent " + m->messageId(); };
    h.didFailSendingMessageModel = [&](const auto& m, const ImError& e) {
        heard << QStringLiteral("failed %1 %2").arg(m->messageId()).arg(int(e.code));
    };
    h.didReceiveHasReadAckForModel = [&](const auto& m) { heard << "read " + m->messageId(); };
    h.didSelectMoreView = [&](VeskChatBarMoreView*, qint64 index) {
        heard << QStringLiteral("more %1").arg(index);
    };
    h.progressDelegateForMessageBodyType = [&](ImMessageBodyType type) -> ImProgressDelegate* {
        return type == ImMessageBodyType::image ? &ownProgress : nullptr;
    };
    h.updateProgress = [&](float p, const auto& m, const ImMessageBody&) {
        heard << QStringLiteral("progress %1 %2").arg(m->messageId()).arg(p);
    };
    h.shouldMarkMessagesAsRead = [] { return false; };

    const ImMessagePtr text = s->sendTextMessage(QStringLiteral("hi"));
    ASSERT_TRUE(waitRows(*s, 2));
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didSendMessage(text, std::nullopt);
        d.didSendMessage(text, ImError{ImErrorCode::transferFailed, QString()});
        d.didReceiveMessageId(text->messageId, QStringLiteral("bob"),
                              ImError{ImErrorCode::messageContainsForbiddenWords, QString()});
        auto receipt = std::make_shared<ImReceipt>();
        receipt->chatter = QStringLiteral("bob");
        receipt->messageId = text->messageId;
        d.didReceiveHasReadResponse(receipt);
    });
    const QString id = text->messageId;
    EXPECT_EQ(
        heard,
        (QStringList{"sent " + id,
                     QStringLiteral("failed %1 %2").arg(id).arg(int(ImErrorCode::transferFailed)),
                     QStringLiteral("failed %1 %2")
                         .arg(id)
                         .arg(int(ImErrorCode::messageContainsForbiddenWords)),
                     "read " + id}));
    EXPECT_TRUE(s->lastHint().isEmpty());  // the refusal's hint is the hook's to show
    heard.clear();

    // Uploads: the hook's delegate for pictures, the screen for the rest; progress reported.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const ImMessagePtr image = s->sendImageMessage(picture);
    ASSERT_TRUE(waitRows(*s, 3));
    EXPECT_EQ(chat.progresses.back(), &ownProgress);
    const QString voicePath = dir.filePath(QStringLiteral("v.amr"));
    QFile(voicePath).open(QIODevice::WriteOnly);
    s->sendVoiceMessageWithLocalPath(voicePath, 2);
    EXPECT_EQ(chat.progresses.back(), static_cast<ImProgressDelegate*>(s.get()));
    static_cast<ImProgressDelegate&>(*s).setProgress(0.5f, image, image->bodies[0]);
    EXPECT_EQ(heard, QStringList{QStringLiteral("progress %1 0.5").arg(image->messageId)});
    heard.clear();

    auto* more = s->chatToolbar()->moreView();
    emit more->didItemInMoreViewAtIndex(more, 7);
    EXPECT_EQ(heard, QStringList{"more 7"});

    // Arriving messages are not marked read when the hook says so.
    const auto marked = chat.markedOne.size();
    chat.notifyDelegates(
        [&](ImChatManagerDelegate& d) { d.didReceiveMessage(incoming("in", kBase + 5000)); });
    EXPECT_EQ(chat.markedOne.size(), marked);
}

// Pages come from the loading hook when there is one (asked on the worker), from the
// conversation otherwise; the kit's rows show the avatar placeholder.
TEST_F(MessageScreen, PagesFromTheLoadingHookAndTheAvatarPlaceholder) {
    chat.messages[QStringLiteral("bob")] = {incoming(QStringLiteral("stored"), kBase)};
    std::unique_ptr<VeskMessageViewController> s(open());
    std::vector<std::pair<qint64, int>> asked;
    s->hooks().loadMessageFromTimestamp = [&, gui = QThread::currentThread()](qint64 before,
                                                                              int count) {
        EXPECT_NE(QThread::currentThread(), gui);
        asked.emplace_back(before, count);
        return std::vector<ImMessagePtr>{incoming(QStringLiteral("h1"), kBase + 1000),
                                         incoming(QStringLiteral("h2"), kBase + 2000)};
    };
    s->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(waitRows(*s, 3));
    EXPECT_EQ(shape(*s), (QStringList{"T", "h1", "h2"}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second, 10);
    EXPECT_FALSE(s->rowsModel()->rows()[1].model->avatarImage().isNull());
}

// Input bar: beginning to edit clears a long-press menu's items; a tap on the list closes the
// more panel; the hold-to-talk level follows the recorder; a refused microphone records nothing.
TEST_F(MessageScreen, InputBarPanelsMenuLevelAndMicrophone) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    device->setInputTone(440, 8000);
    VKCDDeviceManagerOptions options;
    options.homeFolder = dir.path();
    options.audioDevice = device;
    voice = std::make_unique<VKCDDeviceManager>(options);
    std::unique_ptr<VeskMessageViewController> s(open());
    s->show();
    VeskChatToolbar* bar = s->chatToolbar();

    platform::MenuItem item;
    item.title = QStringLiteral("copy");
    platform::MenuController::shared().setMenuItems({item});
    emit bar->inputTextViewWillBeginEditing(nullptr);
    EXPECT_TRUE(platform::MenuController::shared().menuItems().isEmpty());

    bar->moreButtonAction();
    ASSERT_TRUE(bar->moreView()->isVisible());
    s->keyBoardHidden();
    EXPECT_FALSE(bar->moreView()->isVisible());

    VeskRecordView* record = bar->recordView();
    ASSERT_TRUE(record);
    emit bar->didStartRecordingVoiceAction(record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice->isRecording(); }, 5000));
    EXPECT_TRUE(record->isVisible());
    const QString silent = record->shownLevelName();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            record->setVoiceImage();
            return record->shownLevelName() != silent;
        },
        5000));
    voice->cancelCurrentRecording();
    record->recordButtonTouchUpOutside();
    record->hide();

    // The user refused the microphone: the press shows nothing and records nothing.
    struct PermissionRestore {
        ~PermissionRestore() { platform::AudioSession::shared().setRecordPermissionAnswer(true); }
    } restore;
    platform::AudioSession::shared().setRecordPermissionAnswer(false);
    bool answered = false;
    platform::AudioSession::shared().requestRecordPermission([&](bool) { answered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    emit bar->didStartRecordingVoiceAction(record);
    EXPECT_FALSE(voice->isRecording());
    EXPECT_FALSE(record->isVisible());
    emit bar->didFinishRecoingVoiceAction(record);
    EXPECT_TRUE(chat.sent.empty());
}

TEST_F(MessageScreen, GroupMessagesAreNeverAcknowledged) {
    std::unique_ptr<VeskMessageViewController> s(
        open(QStringLiteral("g1"), ImConversationType::groupChat));
    s->setIsViewDidAppear(true);
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(incoming(QStringLiteral("g"), kBase, ImMessageBodyType::text,
                                     QStringLiteral("g1"), ImMessageType::groupChat));
    });
    ASSERT_TRUE(waitRows(*s, 2));
    EXPECT_TRUE(chat.acked.empty());
}

TEST_F(MessageScreen, ReadReceiptsMarkTheirRowOnly) {
    std::unique_ptr<VeskMessageViewController> s(open());
    const ImMessagePtr sent = s->sendTextMessage(QStringLiteral("read me"));
    ASSERT_TRUE(waitRows(*s, 2));
    auto receipt = std::make_shared<ImReceipt>();
    receipt->chatter = QStringLiteral("bob");
    receipt->messageId = QStringLiteral("unknown");
    chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveHasReadResponse(receipt); });
    EXPECT_FALSE(sent->isReadAcked);
    receipt->messageId = sent->messageId;
    chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveHasReadResponse(receipt); });
    EXPECT_TRUE(s->rowsModel()->rows()[1].model->isMessageRead());
}

TEST_F(MessageScreen, DeletingTheLastMessageUnderATimeRowRemovesTheRow) {
    std::unique_ptr<VeskMessageViewController> s(open());
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(incoming(QStringLiteral("a"), kBase));
        d.didReceiveMessage(incoming(QStringLiteral("b"), kBase + 10'000));
        d.didReceiveMessage(incoming(QStringLiteral("c"), kBase + 200'000));
    });
    ASSERT_TRUE(waitRows(*s, 5));
    EXPECT_TRUE(s->menuItemsForRow(1).isEmpty());  // no permission hook: no menu
    s->hooks().canLongPressRow = [](int) { return true; };
    EXPECT_EQ(s->menuItemsForRow(1), (QStringList{"copy", "delete"}));
    EXPECT_TRUE(s->menuItemsForRow(0).isEmpty());
    EXPECT_FALSE(s->deleteRow(0));

    EXPECT_TRUE(s->deleteRow(4));
    EXPECT_EQ(shape(*s), (QStringList{"T", "a", "b"}));
    EXPECT_TRUE(s->deleteRow(1));
    EXPECT_EQ(shape(*s), (QStringList{"T", "b"}));
    ASSERT_EQ(chat.deleted.size(), 2u);
    EXPECT_EQ(s->messsagesSource().size(), 1u);
}

// The menu remembers the message pressed: a catch-up that reloads the rows while it is open moves
// that message, and the menu's entries still act on it, not on whatever took its row.
TEST_F(MessageScreen, MenuActsOnThePressedMessageAfterTheRowsShift) {
    std::unique_ptr<VeskMessageViewController> s(open());
    s->hooks().canLongPressRow = [](int) { return true; };
    auto& stored = chat.messages[QStringLiteral("bob")];
    stored = {incoming(QStringLiteral("a"), kBase), incoming(QStringLiteral("c"), kBase + 400'000)};
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(stored[0]);
        d.didReceiveMessage(stored[1]);
    });
    ASSERT_TRUE(waitRows(*s, 4));
    ASSERT_EQ(shape(*s), (QStringList{"T", "a", "T", "c"}));
    s->handleLongPress(3);
    const QList<platform::MenuItem> items = platform::MenuController::shared().menuItems();
    ASSERT_EQ(items.size(), 2);

    // Two messages caught up while the menu is open land before "c".
    stored.insert(stored.begin() + 1, {incoming(QStringLiteral("a2"), kBase + 1'000),
                                       incoming(QStringLiteral("b"), kBase + 2'000)});
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveOfflineMessages({stored[1], stored[2]});
    });
    ASSERT_TRUE(waitRows(*s, 6));
    ASSERT_EQ(shape(*s), (QStringList{"T", "a", "a2", "b", "T", "c"}));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    items[0].action();  // copy
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("c"));
    items[1].action();  // delete
    ASSERT_EQ(chat.deleted.size(), 1u);
    EXPECT_EQ(chat.deleted[0]->messageId, QStringLiteral("c"));
    EXPECT_EQ(shape(*s), (QStringList{"T", "a", "a2", "b"}));
    // The message is gone: the menu's entries do nothing more.
    items[1].action();
    EXPECT_EQ(chat.deleted.size(), 1u);
}

TEST_F(MessageScreen, OfflineMessagesRebuildTheRowsEndingWithTheNewest) {
    std::unique_ptr<VeskMessageViewController> s(open());
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(incoming(QStringLiteral("a"), kBase));
    });
    ASSERT_TRUE(waitRows(*s, 2));
    // The catch-up stored two more while the screen was open.
    auto& stored = chat.messages[QStringLiteral("bob")];
    stored = {incoming(QStringLiteral("a"), kBase), incoming(QStringLiteral("b"), kBase + 5'000),
              incoming(QStringLiteral("c"), kBase + 400'000)};
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveOfflineMessages({stored[1], stored[2]});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->messsagesSource().size() == 3; }, 5000));
    ASSERT_TRUE(waitRows(*s, 5));
    EXPECT_EQ(shape(*s), (QStringList{"T", "a", "b", "T", "c"}));
}

// Pulls that come while a page, or the list read again for offline messages, is on its way: every
// message shows once, in order, and pulling on reaches the oldest.
TEST_F(MessageScreen, PullsWhileAPageOrAReloadIsOnItsWayShowEachMessageOnce) {
    auto& stored = chat.messages[QStringLiteral("bob")];
    QStringList expected;
    for (int i = 0; i < 25; ++i) {
        stored.push_back(incoming(QStringLiteral("m%1").arg(i), kBase + i * 10'000));
        expected << QStringLiteral("m%1").arg(i);
    }
    std::unique_ptr<VeskMessageViewController> s(open());
    const auto ids = [&] {
        QStringList out;
        for (const ImMessagePtr& m : s->messsagesSource()) out << m->messageId;
        return out;
    };
    s->tableViewDidTriggerHeaderRefresh();
    s->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ids().isEmpty(); }, 5000));
    s->tableViewDidTriggerHeaderRefresh();
    chat.notifyDelegates(
        [&](ImChatManagerDelegate& d) { d.didReceiveOfflineMessages({stored.back()}); });
    s->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (ids().size() < expected.size()) s->tableViewDidTriggerHeaderRefresh();
            return ids().size() >= expected.size();
        },
        10000))
        << ids().join(' ').toStdString();
    EXPECT_EQ(ids(), expected);
}

// A message the store had when a page was read, announced only after that: shown once.
TEST_F(MessageScreen, AMessageAnnouncedAfterItsPageCameIsShownOnce) {
    auto& stored = chat.messages[QStringLiteral("bob")];
    stored = {incoming(QStringLiteral("a"), kBase), incoming(QStringLiteral("b"), kBase + 1'000)};
    std::unique_ptr<VeskMessageViewController> s(open());
    s->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(waitRows(*s, 3));
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveMessage(incoming(QStringLiteral("b"), kBase + 1'000));
        d.didReceiveMessage(incoming(QStringLiteral("c"), kBase + 2'000));
    });
    ASSERT_TRUE(waitRows(*s, 4));
    EXPECT_EQ(shape(*s), (QStringList{"T", "a", "b", "c"}));
    EXPECT_EQ(s->messsagesSource().size(), 3u);
}

TEST_F(MessageScreen, CommandMessagesOfThisChatShowAHint) {
    std::unique_ptr<VeskMessageViewController> s(open());
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveCmdMessage(incoming(QStringLiteral("x"), kBase, ImMessageBodyType::command,
                                        QStringLiteral("carol")));
    });
    EXPECT_TRUE(s->lastHint().isEmpty());
    chat.notifyDelegates([&](ImChatManagerDelegate& d) {
        d.didReceiveCmdMessage(incoming(QStringLiteral("y"), kBase, ImMessageBodyType::command));
    });
    EXPECT_EQ(s->lastHint(), localizedString(QStringLiteral("receiveCmd")));
    EXPECT_EQ(s->rowsModel()->rowCount(), 0);
}

TEST_F(MessageScreen, RoomJoinsAreRememberedAndUndoneWhenTheScreenIsGone) {
    {
        std::unique_ptr<VeskMessageViewController> s(
            open(QStringLiteral("room1"), ImConversationType::chatRoom));
        ASSERT_EQ(chat.joins.size(), 1u);
        auto room = std::make_shared<ImChatroom>();
        room->chatroomId = QStringLiteral("room1");
        room->chatroomSubject = QStringLiteral("Floor");
        chat.joins[0].second(room, ImError{ImErrorCode::alreadyInChatroom, QString()});
        EXPECT_EQ(
            veskJoinedChatrooms(defaults, chat.account).value(QStringLiteral("room1")).toString(),
            QStringLiteral("Floor"));
        // Hints of another room are not this screen's.
        auto other = std::make_shared<ImChatroom>();
        other->chatroomId = QStringLiteral("room2");
        const QString hintBefore = s->lastHint();
        chat.notifyDelegates([&](ImChatManagerDelegate& d) {
            d.chatroomOccupantDidJoin(other, QStringLiteral("dan"));
        });
        EXPECT_EQ(s->lastHint(), hintBefore);
        chat.notifyDelegates([&](ImChatManagerDelegate& d) {
            d.chatroomOccupantDidJoin(room, QStringLiteral("dan"));
        });
        EXPECT_TRUE(s->lastHint().contains(QStringLiteral("dan")));
    }
    // Closed: left and its conversation removed.
    EXPECT_EQ(chat.leaves, QStringList{"room1"});
    EXPECT_EQ(chat.removedConversations, QStringList{"room1"});

    // A join that completes after the screen closed is undone.
    {
        std::unique_ptr<VeskMessageViewController> s(
            open(QStringLiteral("room3"), ImConversationType::chatRoom));
    }
    ASSERT_EQ(chat.joins.size(), 2u);
    auto room3 = std::make_shared<ImChatroom>();
    room3->chatroomId = QStringLiteral("room3");
    chat.joins[1].second(room3, std::nullopt);
    EXPECT_EQ(chat.leaves.count(QStringLiteral("room3")), 2);
    EXPECT_FALSE(veskJoinedChatrooms(defaults, chat.account).contains(QStringLiteral("room3")));
}

TEST_F(MessageScreen, KickedScreensCloseWithoutLeaving) {
    {
        std::unique_ptr<VeskMessageViewController> s(
            open(QStringLiteral("room1"), ImConversationType::chatRoom));
        QSignalSpy close(s.get(), &VeskMessageViewController::closeRequested);
        auto room = std::make_shared<ImChatroom>();
        room->chatroomId = QStringLiteral("elsewhere");
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(room, 1); });
        EXPECT_FALSE(s->isKicked());
        room->chatroomId = QStringLiteral("room1");
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(room, 1); });
        EXPECT_TRUE(s->isKicked());
        EXPECT_EQ(close.count(), 1);
    }
    EXPECT_TRUE(chat.leaves.isEmpty());
}

// A room's id is what its maker (maybe a peer) chose. The hints that name it, a join that failed
// and the user put out of the room, keep the app's words where they belong whatever direction
// marks the id carries.
TEST_F(MessageScreen, ARoomsIdMovesNoneOfTheWordsOfTheHintsNamingIt) {
    const QString ids[] = {
        QStringLiteral("\u2067\u05D0room"),  // right-to-left isolate left open
        QStringLiteral("\u202E\u05D0room"),  // right-to-left override, never popped
    };
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        {
            std::unique_ptr<VeskMessageViewController> s(open(id, ImConversationType::chatRoom));
            ASSERT_FALSE(chat.joins.empty());
            chat.joins.back().second(nullptr, ImError{ImErrorCode::serverTimeout, QString()});
            ASSERT_TRUE(s->lastHint().contains(id));
            EXPECT_TRUE(platform::wordsKeepTheirSidesOf(s->lastHint(), id))
                << s->lastHint().toStdString();
        }
        {
            std::unique_ptr<VeskMessageViewController> s(open(id, ImConversationType::chatRoom));
            auto room = std::make_shared<ImChatroom>();
            room->chatroomId = id;
            chat.joins.back().second(room, std::nullopt);
            chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.kickedOutOfChatroom(room, 1); });
            ASSERT_TRUE(s->lastHint().contains(id));
            EXPECT_TRUE(platform::wordsKeepTheirSidesOf(s->lastHint(), id))
                << s->lastHint().toStdString();
        }
    }
}

TEST_F(MessageScreen, MorePanelPicksAPictureAndAsksForCalls) {
    std::unique_ptr<VeskMessageViewController> s(open());
    s->setIsViewDidAppear(true);
    auto* more = s->chatToolbar()->moreView();
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    platform::PickerScript script;
    script.image = picture;
    platform::scriptImagePicker(script);
    emit more->moreViewPhotoAction(more);
    EXPECT_FALSE(s->isViewDidAppear());  // the picker covers the screen
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.sent.size() == 1; }, 5000));
    platform::clearImagePickerScript();
    EXPECT_EQ(chat.sent[0]->bodyType(), ImMessageBodyType::image);
    EXPECT_EQ(chat.sent[0]->bodies[0].size, QSize(30, 20));
    EXPECT_TRUE(s->isViewDidAppear());
    EXPECT_FALSE(s->sdkHelper().isShowingImagePicker());
    ASSERT_TRUE(waitRows(*s, 2));

    QSignalSpy calls(s.get(), &VeskMessageViewController::callOutWithChatter);
    emit more->moreViewAudioCallAction(more);
    emit more->moreViewVideoCallAction(more);
    ASSERT_EQ(calls.count(), 2);
    EXPECT_EQ(calls[0], (QVariantList{QStringLiteral("bob"), 0}));
    EXPECT_EQ(calls[1], (QVariantList{QStringLiteral("bob"), 1}));
}

// A camera photo takes long to encode: the screen writes it for sending off the GUI thread, and
// the message goes (and shows) once it is written.
TEST_F(MessageScreen, APickedPhotoIsEncodedOffTheGuiThread) {
    std::unique_ptr<VeskMessageViewController> s(open());
    s->setIsViewDidAppear(true);
    QImage photo(120, 90, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    platform::PickerScript script;
    script.image = photo;
    platform::scriptImagePicker(script);
    const auto cleared = qScopeGuard([] { platform::clearImagePickerScript(); });
    {
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        auto* more = s->chatToolbar()->moreView();
        emit more->moreViewPhotoAction(more);
        EXPECT_FALSE(QTest::qWaitFor([&] { return !chat.sent.empty(); }, 1000))
            << "the photo was encoded on the GUI thread";
        EXPECT_TRUE(s->isViewDidAppear()) << "the picker has answered";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.sent.size() == 1u; }, 10000));
    EXPECT_EQ(chat.sent[0]->bodies[0].size, QSize(120, 90));
    EXPECT_EQ(QImage(chat.sent[0]->bodies[0].localPath).size(), QSize(120, 90));
    ASSERT_TRUE(waitRows(*s, 2));
}

TEST_F(MessageScreen, AMovieThatIsNotThereIsNotSent) {
    std::unique_ptr<VeskMessageViewController> s(open());
    EXPECT_EQ(s->sendVideoMessageWithPath(dir.filePath(QStringLiteral("missing.mp4"))), nullptr);
    EXPECT_TRUE(chat.sent.empty());
}

// A tapped received video plays in the movie player: at once when it is on the phone, after its
// download otherwise; the tap acknowledges it. One that cannot be had shows the hint.
TEST_F(MessageScreen, TappedVideoPlaysInTheMoviePlayer) {
    const QString recorded = dir.filePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(test::writeJpegMovie(recorded));
    const QString mp4 = vkMp4PathOf(recorded);
    ASSERT_FALSE(vkConvertMovieToMp4(recorded, mp4));
    struct Case {
        const char* name;
        ImAttachmentDownloadStatus status;
        QString path;
        bool plays;
    };
    const Case cases[] = {
        {"onThePhone", ImAttachmentDownloadStatus::succeeded, mp4, true},
        {"downloadedOnTap", ImAttachmentDownloadStatus::pending, mp4, true},
        {"nothingToPlay", ImAttachmentDownloadStatus::pending, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VeskMessageViewController> s(open());
        s->setIsViewDidAppear(true);
        const auto m = incoming(QStringLiteral("v"), kBase, ImMessageBodyType::video);
        m->bodies[0].localPath = c.path;
        m->bodies[0].downloadStatus = c.status;
        m->bodies[0].thumbnailDownloadStatus = ImAttachmentDownloadStatus::succeeded;
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
        ASSERT_TRUE(waitRows(*s, 2));
        const auto acked = chat.acked.size();
        const auto fetched = chat.fetched.size();
        s->messageCellSelected(s->rowsModel()->rows()[1].model);
        EXPECT_EQ(chat.fetched.size(),
                  fetched + (c.status == ImAttachmentDownloadStatus::succeeded ? 0 : 1));
        auto* player = qobject_cast<platform::MoviePlayerScreen*>(s->presentedScreen());
        if (!c.plays) {
            EXPECT_EQ(player, nullptr);
            EXPECT_EQ(s->lastHint(), localizedString("message.videoFail"));
            EXPECT_EQ(chat.acked.size(), acked);
            continue;
        }
        ASSERT_TRUE(player);
        EXPECT_EQ(player->movie(), QUrl::fromLocalFile(mp4));
        ASSERT_EQ(chat.acked.size(), acked + 1);
        EXPECT_EQ(chat.acked.back(), m);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return player->state() == platform::MoviePlayerScreen::State::playing ||
                       player->state() == platform::MoviePlayerScreen::State::ended;
            },
            30000))
            << player->errorText().toStdString();
        emit player->doneButton()->clicked();
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->presentedScreen() == nullptr; }, 5000));
    }
}

// A received video is read by the system's player, not by the app: a file it cannot read (bytes
// that are no movie, an empty file, a web page sent as a video, a movie cut short) ends the player
// where a movie ends, failed or at what it could play. A failed one says on the screen, in the
// phone window, that the video cannot be played, in place of a black picture (the player's own
// words go to the log); the screen takes its done button and goes on.
TEST_F(MessageScreen, AReceivedVideoThePlayerCannotReadEndsWithoutHarm) {
    const QString recorded = dir.filePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(test::writeJpegMovie(recorded));
    const QString mp4 = vkMp4PathOf(recorded);
    ASSERT_FALSE(vkConvertMovieToMp4(recorded, mp4));
    QFile whole(mp4);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray movie = whole.readAll();
    ASSERT_GT(movie.size(), 3000);
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    quint32 seed = 2463534242u;
    for (char& c : noise) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = char(seed);
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        bool fails;  // else: failed, or ended at what it could play
    };
    const Case cases[] = {
        {"noMovie", noise, true},
        {"empty", QByteArray(), true},
        {"webPage", QByteArray("<!DOCTYPE html><html><body>not a movie</body></html>\n"), true},
        {"cutShort", movie.left(movie.size() / 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.mp4").arg(QLatin1String(c.name)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        platform::PhoneWindow window;
        VeskMessageViewController* s = open();
        window.setRootScreen(s);
        window.show();
        s->setIsViewDidAppear(true);
        const auto m = incoming(QLatin1String(c.name), kBase, ImMessageBodyType::video);
        m->bodies[0].localPath = path;
        m->bodies[0].downloadStatus = ImAttachmentDownloadStatus::succeeded;
        m->bodies[0].thumbnailDownloadStatus = ImAttachmentDownloadStatus::succeeded;
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
        ASSERT_TRUE(waitRows(*s, 2));
        s->messageCellSelected(s->rowsModel()->rows()[1].model);
        auto* player = qobject_cast<platform::MoviePlayerScreen*>(s->presentedScreen());
        ASSERT_TRUE(player);
        using State = platform::MoviePlayerScreen::State;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return player->state() == State::failed ||
                       (!c.fails && player->state() == State::ended);
            },
            30000))
            << int(player->state());
        // Told on the screen: the words over the player's black, within what the window shows.
        QLabel* told = player->failureLabel();
        ASSERT_TRUE(told);
        if (player->state() == State::failed) {
            EXPECT_FALSE(player->errorText().isEmpty());
            EXPECT_TRUE(told->isVisible());
            EXPECT_EQ(told->text(), platform::MoviePlayerScreen::cannotPlayText());
            const QRect shown(told->mapTo(&window, QPoint(0, 0)), told->size());
            EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(shown))
                << shown.x() << "," << shown.y();
            EXPECT_GE(told->width(), told->fontMetrics().horizontalAdvance(told->text()));
            EXPECT_GE(told->height(), told->fontMetrics().height());
            EXPECT_EQ(player->childAt(told->geometry().center()), told);
        } else {
            EXPECT_FALSE(told->isVisible());
        }
        emit player->doneButton()->clicked();
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->presentedScreen() == nullptr; }, 5000));
        EXPECT_EQ(s->rowsModel()->rowCount(), 2);
    }
}

// What a subclass clears the chat with (the app's chat screen on "RemoveAllMessages").
struct ClearingScreen : VeskMessageViewController {
    using VeskMessageViewController::replaceRowsAndMessages;
};

// A chat cleared while its rows are rebuilt after the app became active stays cleared: the
// rebuild made from the messages before the clear is dropped, as a page made before it is.
TEST_F(MessageScreen, AChatClearedDuringTheRebuildAfterActivationStaysCleared) {
    std::unique_ptr<VeskMessageViewController> s(open());
    s->setIsViewDidAppear(true);
    for (int i = 0; i < 3; ++i) {
        const auto m = incoming(QStringLiteral("m%1").arg(i), kBase + i);
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
    }
    ASSERT_TRUE(waitRows(*s, 4));
    s->setAppInBackground(true);
    s->setAppInBackground(false);  // the rebuild starts on the screen's worker
    (s.get()->*(&ClearingScreen::replaceRowsAndMessages))({}, {});
    EXPECT_EQ(s->rowsModel()->rowCount(), 0);
    // A message after the clear: its row is made on the same worker after the rebuild, so once
    // it shows, the rebuild's rows have come back (and must have been dropped).
    const auto after = incoming(QStringLiteral("after"), kBase + 3'600'000);
    chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(after); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& rows = s->rowsModel()->rows();
            return !rows.empty() && rows.back().model &&
                   rows.back().model->messageId() == QStringLiteral("after");
        },
        5000));
    EXPECT_EQ(s->rowsModel()->rowCount(), 2) << "a time row and the new message only";
}

// A received picture or video is fetched its thumbnail when it has one; one whose sender sent
// none has nothing to fetch and shows no failure hint, in the page and as it arrives.
TEST_F(MessageScreen, OnlyThumbnailsThatExistAreFetched) {
    std::unique_ptr<VeskMessageViewController> s(open());
    s->setIsViewDidAppear(true);
    const auto bare = incoming(QStringLiteral("bare"), kBase, ImMessageBodyType::video);
    bare->bodies[0].thumbnailDownloadStatus = ImAttachmentDownloadStatus::pending;
    const auto thumbed = incoming(QStringLiteral("thumbed"), kBase + 1, ImMessageBodyType::video);
    thumbed->bodies[0].thumbnailDownloadStatus = ImAttachmentDownloadStatus::pending;
    thumbed->bodies[0].thumbnailRemotePath = QStringLiteral("https://share.example/t.jpg");
    for (const auto& m : {bare, thumbed})
        chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
    ASSERT_TRUE(waitRows(*s, 3));
    ASSERT_EQ(chat.thumbnailsFetched.size(), 1u);
    EXPECT_EQ(chat.thumbnailsFetched[0], thumbed);
    EXPECT_NE(s->lastHint(), localizedString("message.thumImageFail"));
}

// A thumbnail that cannot be had is fetched and told of once: its message keeps the failure, so
// the chat opened again (a page loaded from the store) neither fetches it nor tells of it again.
TEST_F(MessageScreen, AThumbnailThatFailsIsFetchedAndToldOfOnce) {
    chat.thumbnailError = ImError{ImErrorCode::transferFailed, QStringLiteral("gone")};
    const auto video = incoming(QStringLiteral("v"), kBase, ImMessageBodyType::video);
    video->bodies[0].thumbnailDownloadStatus = ImAttachmentDownloadStatus::pending;
    video->bodies[0].thumbnailRemotePath = QStringLiteral("https://share.example/v.jpg");
    chat.messages[QStringLiteral("bob")].push_back(video);
    {
        std::unique_ptr<VeskMessageViewController> s(open());
        s->setIsViewDidAppear(true);
        s->tableViewDidTriggerHeaderRefresh();
        ASSERT_TRUE(waitRows(*s, 2));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return s->lastHint() == localizedString("message.thumImageFail"); }, 5000));
        EXPECT_EQ(chat.thumbnailsFetched.size(), 1u);
        EXPECT_EQ(video->bodies[0].thumbnailDownloadStatus, ImAttachmentDownloadStatus::failed);
    }
    for (int opening = 2; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        std::unique_ptr<VeskMessageViewController> s(open());
        s->setIsViewDidAppear(true);
        s->tableViewDidTriggerHeaderRefresh();
        ASSERT_TRUE(waitRows(*s, 2));
        QCoreApplication::processEvents();
        EXPECT_EQ(chat.thumbnailsFetched.size(), 1u) << "not fetched again";
        EXPECT_NE(s->lastHint(), localizedString("message.thumImageFail")) << "not told again";
    }
}

// A video's first frame is never decoded on the GUI thread, where a file that does not yield it
// would hold the screen for the decoder's whole time limit: there it gives nothing, off it the
// frame. The message builder decodes nothing itself: a video handed without its frame goes
// without a thumbnail, however readable the file.
TEST_F(MessageScreen, AVideosFirstFrameIsNeverDecodedOnTheGuiThread) {
    const QString movie = dir.filePath(QStringLiteral("frame.mov"));
    ASSERT_TRUE(test::writeJpegMovie(movie));
    ASSERT_EQ(QThread::currentThread(), qApp->thread());
    EXPECT_TRUE(vkVideoFirstFrame(movie).isNull());
    const QImage frame =
        std::async(std::launch::async, [&] { return vkVideoFirstFrame(movie); }).get();
    EXPECT_EQ(frame.size(), QSize(160, 120));

    std::unique_ptr<VeskMessageViewController> s(open());
    const ImMessagePtr bare = s->sendVideoMessageWithPath(movie);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->bodies[0].thumbnailLocalPath.isEmpty());
    EXPECT_NE(bare->bodies[0].thumbnailDownloadStatus, ImAttachmentDownloadStatus::succeeded);
    const ImMessagePtr framed = s->sendVideoMessageWithPath(movie, frame);
    ASSERT_TRUE(framed);
    EXPECT_EQ(QImage(framed->bodies[0].thumbnailLocalPath).size(), QSize(160, 120));
}

// A movie the camera recorded (QuickTime) goes out as MP4: converted off the GUI thread, the
// recorded file deleted; one that is no movie is refused with the hint.
TEST_F(MessageScreen, ARecordedMovieGoesOutAsMp4) {
    struct Case {
        const char* name;
        bool movie;
    };
    for (const Case c : {Case{"movie", true}, Case{"notAMovie", false}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VeskMessageViewController> s(open());
        s->setIsViewDidAppear(true);
        const QString recorded = dir.filePath(QString::fromLatin1(c.name) + ".mov");
        if (c.movie) {
            ASSERT_TRUE(test::writeJpegMovie(recorded));
        } else {
            QFile f(recorded);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a movie");
        }
        const std::size_t before = chat.sent.size();
        platform::PickerScript script;
        script.moviePath = recorded;
        platform::scriptImagePicker(script);
        auto* more = s->chatToolbar()->moreView();
        emit more->moreViewTakePicAction(more);
        if (c.movie) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return chat.sent.size() == before + 1; }, 30000));
            const ImMessageBody& body = chat.sent.back()->bodies[0];
            EXPECT_EQ(body.type, ImMessageBodyType::video);
            EXPECT_EQ(body.localPath, dir.filePath(QStringLiteral("movie.mp4")));
            EXPECT_TRUE(QFile::exists(body.localPath));
            EXPECT_FALSE(QFile::exists(recorded));
            // A frame of the movie goes with it as its thumbnail, in the movie's shape.
            EXPECT_EQ(body.thumbnailDownloadStatus, ImAttachmentDownloadStatus::succeeded);
            EXPECT_EQ(QImage(body.thumbnailLocalPath).size(), QSize(160, 120));
            EXPECT_EQ(body.thumbnailSize, QSize(160, 120));
            EXPECT_EQ(body.size, QSize(160, 120));
        } else {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return s->lastHint() == localizedString("message.videoFail"); }, 30000));
            EXPECT_EQ(chat.sent.size(), before);
        }
        platform::clearImagePickerScript();
    }
}

class LocationView : public ::testing::Test {
protected:
    void SetUp() override {
        geocoder = std::make_shared<platform::ScriptedGeocoder>();
        platform::setDefaultGeocoder(geocoder);
        platform::locationSettings().servicesEnabled = false;
    }
    void TearDown() override {
        platform::setDefaultGeocoder(nullptr);
        platform::locationSettings().servicesEnabled = true;
    }
    static void report(VeskLocationViewController& view, double lat, double lon) {
        QGeoPositionInfo info(QGeoCoordinate(lat, lon), QDateTime::currentDateTimeUtc());
        static_cast<platform::LocationManagerDelegate&>(view).locationManagerDidUpdateLocations(
            {info});
    }
    std::shared_ptr<platform::ScriptedGeocoder> geocoder;
};

// The position cannot be found: an alert without a title and an "ok" button; other failures
// only end the waiting.
TEST_F(LocationView, AnUnknownPositionShowsAnAlert) {
    for (const auto code :
         {platform::LocationError::locationUnknown, platform::LocationError::denied}) {
        platform::PhoneWindow window;
        auto* view = new VeskLocationViewController();
        window.setRootScreen(view);
        window.show();
        static_cast<platform::LocationManagerDelegate&>(*view).locationManagerDidFail(code);
        auto* alert = window.findChild<platform::AlertController*>();
        if (code != platform::LocationError::locationUnknown) {
            EXPECT_EQ(alert, nullptr);
            continue;
        }
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->alertTitle().isEmpty());
        EXPECT_EQ(alert->message(), localizedString(QStringLiteral("location.fail")));
        ASSERT_EQ(alert->actionCount(), 1);
        EXPECT_EQ(alert->actionTitle(0), localizedString(QStringLiteral("ok")));
    }
}

TEST_F(LocationView, SendModeHandsOverTheLastNamedPositionAndMovesOneMarker) {
    VeskLocationViewController view;
    view.loadViewIfNeeded();
    QSignalSpy sent(&view, &VeskLocationViewController::sendLocationLatitude);
    ASSERT_TRUE(view.sendItem());
    EXPECT_FALSE(view.sendItem()->isEnabled());
    view.sendLocation();
    EXPECT_EQ(sent.count(), 0);

    platform::Placemark place;
    place.city = QStringLiteral("Hangzhou");
    place.street = QStringLiteral("West Lake Rd");
    geocoder->script({place});
    report(view, 30.25, 120.15);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.sendItem()->isEnabled(); }, 5000));
    // A failed lookup keeps the previous place and position.
    geocoder->script({}, 2);
    report(view, 31.0, 121.0);
    platform::Placemark second;
    second.city = QStringLiteral("Hangzhou");
    second.street = QStringLiteral("Lake Shore");
    geocoder->script({second});
    report(view, 30.26, 120.16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.addressString().contains("Lake Shore"); }, 5000));
    EXPECT_EQ(view.mapView()->annotations().size(), 1);
    view.sendLocation();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_DOUBLE_EQ(sent[0][0].toDouble(), 30.26);
    EXPECT_DOUBLE_EQ(sent[0][1].toDouble(), 120.16);
    EXPECT_EQ(sent[0][2].toString(), QStringLiteral("HangzhouLake Shore"));
}

TEST_F(LocationView, ShowModeCentresOnTheMessageWithOneMarkerAndNoLookup) {
    VeskLocationViewController view(QGeoCoordinate(22.5, 114.05));
    view.loadViewIfNeeded();
    EXPECT_EQ(view.sendItem(), nullptr);
    EXPECT_EQ(view.locationManager(), nullptr);
    EXPECT_EQ(view.mapView()->centre(), QGeoCoordinate(22.5, 114.05));
    EXPECT_EQ(view.mapView()->span(), QSizeF(0.01, 0.01));
    EXPECT_EQ(view.mapView()->annotations().size(), 1);
    EXPECT_TRUE(geocoder->asked().isEmpty());
}

}  // namespace
}  // namespace kx::app
