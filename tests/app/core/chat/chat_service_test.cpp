// The chat service between two accounts on a prosody server on loopback.
#include <QCryptographicHash>
#include <QFile>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Drives the chat service end to end: peers sign in, act through chat(), and the tests then look
// at what reached the other side. Sending returns at once and results come later, so the tests
// wait with qWaitFor, which keeps the Qt event loop running, for a time worked out from the
// service's options. Results are read from three places: the events recorded for a peer, the
// message object the sender still holds, and the peer's store. Messages are matched between peers
// by messageId. Where something must not happen, a test gives it time or sends a later marker
// message before it checks.
const ImMessagePtr* findSent(const ChatRecorder& r, const QString& id) {
    // The result points into r.sent itself, so use it at once: a wait can add entries to that
    // list. Null when the id has not been confirmed, which lets a wait use the result as its
    // condition.
    for (const auto& [m, e] : r.sent)
        if (m->messageId == id) return &m;
    return nullptr;
}

// Signs the peer out and waits for it; false when the sign-out did not end.
bool signOff(ChatPeer& peer) {
    bool off = false;
    // The callback's arguments are ignored, so true means that the sign-out ended, not that it
    // ended without an error.
    peer.chat().asyncLogoff(false, [&](const ImLoginInfo&, const auto&) { off = true; });
    return QTest::qWaitFor([&] { return off; }, waitMs(signOutBound(peer.service->options())));
}

}  // namespace

TEST_F(ChatTest, TextWithExtensionTravelsIsStoredOnBothSidesAndIsConfirmedThenRead) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());

    // One string and one number, so that the receiver's checks cover both kinds of value after the
    // trip over the wire.
    const QVariantMap ext{{"vk_emotion", "smile"}, {"n", 3}};
    // The returned object is the one the service goes on updating: further down the same m is
    // expected to turn delivered and then read, without being fetched again.
    ImMessagePtr m =
        alice->chat().sendMessage(textMessage(account("bob"), "hello [):]", ext), nullptr);
    // Must hold before anything else is checked, since the id is what ties this message to the
    // received copy and to the receipt.
    ASSERT_FALSE(m->messageId.isEmpty());
    EXPECT_EQ(m->from, account("alice"));
    // conversationChatter names the other party as seen from each side: bob on alice's message,
    // alice on the copy bob receives.
    EXPECT_EQ(m->conversationChatter, account("bob"));
    // Returned at once: written (1) when connected, never yet confirmed.
    EXPECT_LE(int(m->deliveryState), int(ImMessageDeliveryState::delivering));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.received.empty(); },
                                waitMs(deliveryBound(alice->service->options()))));
    const ImMessagePtr got = bob->events.received.front();
    EXPECT_EQ(got->messageId, m->messageId);
    EXPECT_EQ(got->from, account("alice"));
    EXPECT_EQ(got->conversationChatter, account("alice"));
    // Asserted, not just expected: the next line dereferences firstBody() and reads it as text.
    ASSERT_EQ(got->bodyType(), ImMessageBodyType::text);
    EXPECT_EQ(got->firstBody()->text, "hello [):]");
    EXPECT_EQ(got->ext.value("vk_emotion").toString(), "smile");
    EXPECT_EQ(got->ext.value("n").toInt(), 3);

    // Bob having the message does not mean that alice has been told so yet; her confirmation is a
    // separate event and needs its own wait before the state is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findSent(alice->events, m->messageId); },
                                waitMs(deliveryBound(alice->service->options()))));
    EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::delivered);

    // Both stores hold it, the receiver's as unread.
    const auto mine = stored(*alice, account("bob"));
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]->deliveryState, ImMessageDeliveryState::delivered);
    EXPECT_EQ(mine[0]->ext, m->ext);
    const auto theirs = stored(*bob, account("alice"));
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0]->ext.value("vk_emotion").toString(), "smile");
    EXPECT_EQ(bob->chat().unreadMessagesCount(), 1);

    // Reading gives the sender a receipt; marking read clears the count.
    bob->chat().sendReadAck(got);
    // The receipt travels from bob to alice, so the time allowed comes from bob's options.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.receipts.empty(); },
                                waitMs(deliveryBound(bob->service->options()))));
    EXPECT_EQ(alice->events.receipts[0]->messageId, m->messageId);
    EXPECT_EQ(alice->events.receipts[0]->chatter, account("bob"));
    // The receipt is also applied to the object that alice got back from sendMessage, not only
    // reported as an event.
    EXPECT_TRUE(m->isReadAcked);
    bob->chat().markAllMessagesAsRead(account("alice"));
    // The count is polled because marking as read need not have taken effect when the call
    // returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->chat().unreadMessagesCount() == 0; },
                                waitMs(storeReadBound(bob->service->options()))));
}

TEST_F(ChatTest, MessageToAnAccountTheServerDoesNotKnowFails) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    // The name is given as it stands and not through account(), unlike the peers' names, so it
    // belongs to no peer of this test.
    ImMessagePtr m = alice->chat().sendMessage(textMessage("nobody", "anyone?"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->deliveryState == ImMessageDeliveryState::failed; },
                                waitMs(deliveryBound(alice->service->options()))));
    // No wait here: by the time the state reads failed, the refusal must already have been
    // reported with the id of the message.
    ASSERT_FALSE(alice->events.refused.empty());
    EXPECT_EQ(alice->events.refused.back().first, m->messageId);
    const auto mine = stored(*alice, "nobody");
    ASSERT_EQ(mine.size(), 1u);
    // A refused message stays in the sender's history, marked failed, and is not removed.
    EXPECT_EQ(mine[0]->deliveryState, ImMessageDeliveryState::failed);
}

TEST_F(ChatTest, MessageSentWhileSignedOutWaitsAndGoesOutAtTheNextSignIn) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    // Only alice leaves. Bob stays signed in to the end, so the message reaches him live and not
    // as part of an offline batch.
    ASSERT_TRUE(signOff(*alice));

    ImMessagePtr m = alice->chat().sendMessage(textMessage(account("bob"), "later"), nullptr);
    // pending, not delivering: nothing has been written to a connection yet.
    EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::pending);
    // Room for a sending that must not happen while signed out.
    QTest::qWait(200);
    EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::pending);

    // The app ends and starts again: the queued message survives in the store.
    alice->quit();
    // Made for the same role, so the new peer finds the store the first one left. This is a new
    // service, and m still belongs to the old one.
    alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.received.empty(); },
                                waitMs(deliveryBound(alice->service->options()))));
    // The id given while signed out is kept across the restart, so the receiver sees the same
    // message and not a new one.
    EXPECT_EQ(bob->events.received[0]->messageId, m->messageId);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Read from the store and not from m, which the restarted service does not hold. A
            // size of 1 also shows that sending updated the queued row and did not add a second.
            const auto mine = stored(*alice, account("bob"));
            return mine.size() == 1 && mine[0]->deliveryState == ImMessageDeliveryState::delivered;
        },
        waitMs(deliveryBound(alice->service->options()))));
}

TEST_F(ChatTest, MessagesSentWhileThePeerWasOfflineArriveOnceInOrderAsOneBatch) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    // bob has signed in once (his store exists) and is away now.
    {
        // The inner scope matters: bob's peer is destroyed at its closing brace, so he is away
        // before the first message is sent.
        auto bob = makePeer("bob");
        ASSERT_TRUE(bob->signIn());
    }
    std::vector<ImMessagePtr> sent;
    for (int i = 0; i < 7; ++i)
        sent.push_back(alice->chat().sendMessage(
            textMessage(account("bob"), QStringLiteral("offline %1").arg(i)), nullptr));
    // All seven must be confirmed before bob comes back; otherwise some could reach him live and
    // the batch would be short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->events.sent.size() == sent.size(); },
                                waitMs(deliveryBound(alice->service->options()))));

    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    // Checked without a wait: the batch must have been handed over by the time signIn() returns.
    ASSERT_EQ(bob->events.offlineBatches.size(), 1u);
    const auto& batch = bob->events.offlineBatches[0];
    ASSERT_EQ(batch.size(), sent.size());
    // Compared place by place, so order counts: "offline 0" must be at index 0 and "offline 6" at
    // index 6.
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(batch[i]->messageId, sent[i]->messageId) << i;
    EXPECT_EQ(bob->events.offlineStarts, 1);
    EXPECT_EQ(bob->events.offlineEnds, 1);
    // What the server also kept offline comes after the batch and is dropped by id.
    QTest::qWait(500);
    EXPECT_TRUE(bob->events.received.empty());
    // Seven rows for seven messages: a second copy that got past the check by id would make it
    // more.
    EXPECT_EQ(stored(*bob, account("alice")).size(), sent.size());
}

TEST_F(ChatTest, CommandMessageIsNotStoredAndLocationTravels) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    auto cmd = std::make_shared<ImMessage>();
    cmd->to = account("bob");
    ImMessageBody c;
    c.type = ImMessageBodyType::command;
    c.text = "refresh";
    cmd->bodies.push_back(c);
    // Sent before the location on purpose: once the location has arrived, the command has been
    // handled too, and the checks below need no wait of their own for it.
    alice->chat().sendMessage(cmd, nullptr);

    auto where = std::make_shared<ImMessage>();
    where->to = account("bob");
    ImMessageBody l;
    l.type = ImMessageBodyType::location;
    l.latitude = 31.2304;
    l.longitude = 121.4737;
    // Holds non-ASCII text and the characters <, > and &, which must be escaped in XML and come
    // back unchanged.
    l.address = "上海 <人民广场> & 1";
    where->bodies.push_back(l);
    alice->chat().sendMessage(where, nullptr);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.received.empty(); },
                                waitMs(deliveryBound(alice->service->options()))));
    ASSERT_EQ(bob->events.commands.size(), 1u);
    EXPECT_EQ(bob->events.commands[0]->firstBody()->text, "refresh");
    const ImMessagePtr got = bob->events.received[0];
    ASSERT_EQ(got->bodyType(), ImMessageBodyType::location);
    // Coordinates travel as text, so they are compared with a tolerance: 1e-6 of a degree of
    // latitude is about 0.1 m.
    EXPECT_NEAR(got->firstBody()->latitude, 31.2304, 1e-6);
    EXPECT_NEAR(got->firstBody()->longitude, 121.4737, 1e-6);
    EXPECT_EQ(got->firstBody()->address, l.address);
    // The command is in neither store.
    const auto theirs = stored(*bob, account("alice"));
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0]->messageId, where->messageId);
}

// Two accounts on one phone, one signed out and the other signed in: a sender that gives both the
// same command under the same id (a dispatch sent to each) has it told to each, and a copy sent
// again to the first account when it is back is still its resend, told once.
TEST_F(ChatTest, ACommandOneAccountSawIsToldToTheNextAccountSignedInOnThePhone) {
    auto phone = makePeer("alice");
    ASSERT_TRUE(phone->signIn());
    // A bare peer writes the stanza itself, so the test can give the same id, shift-1, to both
    // accounts and send it again later.
    BareXmppPeer dispatch(server->port(), kChatDomain, account("dispatch"));
    ASSERT_TRUE(dispatch.waitConnected());
    const auto command = [&](const QString& to) {
        return dispatch.sendRaw("<message type='chat' id='shift-1' to='" +
                                dispatch.jidOf(to).toHtmlEscaped().toUtf8() +
                                "'><cmd xmlns='urn:kx:im:0' action='refresh'/></message>");
    };
    // Counts over both accounts, because the recorder belongs to the phone and is not cleared when
    // the account changes: 1 after the first account, 2 after the second, and still 2 at the end.
    const auto told = [&] {
        return int(std::count_if(
            phone->events.commands.begin(), phone->events.commands.end(),
            [](const ImMessagePtr& m) { return m->messageId == QLatin1String("shift-1"); }));
    };
    const ImServiceOptions o = phone->service->options();
    // Copied now, because signInAs overwrites phone->user and the first account is needed again
    // later.
    const QString first = phone->user;
    const QString second = account("carol");
    ASSERT_TRUE(command(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return told() == 1; }, waitMs(deliveryBound(o))));
    // Changes the account on the same peer, keeping its service and recorder. The sign-out has to
    // end before the user and password are replaced.
    const auto signInAs = [&](const QString& user) {
        if (!signOff(*phone)) return false;
        phone->user = user;
        phone->password = user + QStringLiteral("-pass");
        return phone->signIn();
    };
    ASSERT_TRUE(signInAs(second));
    ASSERT_TRUE(command(second));
    // Expected, not asserted, so the part about the first account coming back still runs when this
    // one fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return told() == 2; }, waitMs(deliveryBound(o))))
        << "told in all: " << told();
    // The first account back: the same command again is the one it was told.
    ASSERT_TRUE(signInAs(first));
    ASSERT_TRUE(command(first));
    // A marker sent after the command on the same connection: once it has arrived, the repeated
    // command has been dealt with, so the unchanged count can be checked without a fixed pause.
    ASSERT_TRUE(dispatch.send(dispatch.chat(first, "after-shift", "after")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(phone->events.received.begin(), phone->events.received.end(),
                               [](const ImMessagePtr& m) { return m->messageId == "after-shift"; });
        },
        waitMs(deliveryBound(o))));
    EXPECT_EQ(told(), 2);
}

TEST_F(ChatTest, PictureAndVoiceUploadWithProgressAndDownloadByteForByte) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());

    struct Progress : ImProgressDelegate {
        std::vector<float> values;
        void setProgress(float p, const ImMessagePtr&, const ImMessageBody&) override {
            values.push_back(p);
        }
    } progress;
    auto writeFile = [&](const QString& name, int size, char seed) {
        const QString path = data.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(size, 0);
        // The term i * 7 repeats every 256 bytes, so i >> 9 adds one more for each further 512:
        // with seed 3, byte 0 is 3 and byte 512 is 4. Blocks swapped or repeated next to each
        // other therefore show up in the comparison.
        for (int i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + (i >> 9));
        f.write(bytes);
        // The file is closed, and so fully written, when f goes out of scope here, before a
        // message refers to its path.
        return std::make_pair(path, bytes);
    };
    const auto [picturePath, pictureBytes] = writeFile("picture.jpg", 700 * 1024, 3);
    const auto [thumbPath, thumbBytes] = writeFile("picture-thumb.jpg", 4000, 9);
    const auto [voicePath, voiceBytes] = writeFile("voice.amr", 13 * 1024, 5);

    auto picture = std::make_shared<ImMessage>();
    picture->to = account("bob");
    ImMessageBody p;
    p.type = ImMessageBodyType::image;
    p.localPath = picturePath;
    p.thumbnailLocalPath = thumbPath;
    p.displayName = "image.jpg";
    p.size = QSize(640, 480);
    p.thumbnailSize = QSize(64, 48);
    picture->bodies.push_back(p);
    alice->chat().sendMessage(picture, &progress);

    auto voice = std::make_shared<ImMessage>();
    voice->to = account("bob");
    ImMessageBody v;
    v.type = ImMessageBodyType::voice;
    v.localPath = voicePath;
    v.displayName = "audio";
    v.duration = 4;
    voice->bodies.push_back(v);
    alice->chat().sendMessage(voice, nullptr);

    // Two attachments are under way, hence twice the time for one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 2; },
                                waitMs(2 * attachmentSentBound(alice->service->options()))))
        << bob->events.received.size();
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    for (const ImMessagePtr& got : bob->events.received) {
        // The two uploads may end in either order, so each message is recognised by its id and not
        // by its place in the list.
        const bool isPicture = got->messageId == picture->messageId;
        const ImMessageBody& b = *got->firstBody();
        EXPECT_EQ(b.type, isPicture ? ImMessageBodyType::image : ImMessageBodyType::voice);
        // Receiving the message does not fetch the attachment: it stays pending until fetchMessage
        // is called, though its length is already known.
        EXPECT_EQ(b.downloadStatus, ImAttachmentDownloadStatus::pending);
        EXPECT_EQ(b.fileLength, isPicture ? pictureBytes.size() : voiceBytes.size());
        if (!isPicture) {
            EXPECT_EQ(b.duration, 4);
        }
        bool done = false;
        std::optional<ImError> error;
        bob->chat().fetchMessage(got, nullptr, [&](const ImMessagePtr&, const auto& e) {
            done = true;
            error = e;
        });
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return done; }, waitMs(requestBound(bob->service->options()))));
        ASSERT_FALSE(error) << error->description.toStdString();
        EXPECT_EQ(got->firstBody()->downloadStatus, ImAttachmentDownloadStatus::succeeded);
        QFile f(got->firstBody()->localPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), isPicture ? pictureBytes : voiceBytes);
        if (isPicture) {
            EXPECT_EQ(b.size, QSize(640, 480));
            // Reset because the flag is used again; left true, the next wait would end before the
            // thumbnail had come.
            done = false;
            bob->chat().fetchMessageThumbnail(got, nullptr,
                                              [&](const ImMessagePtr&, const auto& e) {
                                                  done = true;
                                                  error = e;
                                              });
            ASSERT_TRUE(QTest::qWaitFor([&] { return done; },
                                        waitMs(requestBound(bob->service->options()))));
            ASSERT_FALSE(error);
            QFile t(got->firstBody()->thumbnailLocalPath);
            ASSERT_TRUE(t.open(QIODevice::ReadOnly));
            EXPECT_EQ(t.readAll(), thumbBytes);
        }
    }
    // Three downloads were made, the picture, its thumbnail and the voice, so there is at least
    // one event for each.
    EXPECT_GE(bob->events.attachmentEvents.size(), 3u);
}

// A progress delegate destroyed while its attachment waits for the next sign-in is not called
// when the upload runs then; a living one given for another message still hears its progress.
TEST_F(ChatTest, UploadQueuedOfflineSkipsAProgressDelegateDestroyedMeanwhile) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    ASSERT_TRUE(signOff(*alice));

    struct Progress : ImProgressDelegate {
        int calls = 0;
        void setProgress(float, const ImMessagePtr&, const ImMessageBody&) override { ++calls; }
    };
    auto voiceTo = [&](const QString& name) {
        const QString path = data.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, 'v'));
        auto m = std::make_shared<ImMessage>();
        m->to = account("bob");
        ImMessageBody b;
        b.type = ImMessageBodyType::voice;
        b.localPath = path;
        b.duration = 2;
        m->bodies.push_back(b);
        return m;
    };
    auto gone = std::make_unique<Progress>();
    Progress living;
    // Both are sent while alice is signed out, so each upload waits along with the raw delegate
    // pointer it was given.
    const ImMessagePtr first = alice->chat().sendMessage(voiceTo("a.amr"), gone.get());
    const ImMessagePtr second = alice->chat().sendMessage(voiceTo("b.amr"), &living);
    // Destroyed after queuing and before the sign-in. A call to it during the upload would use
    // freed memory, so the service has to notice that it is gone.
    gone.reset();
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 2; },
                                waitMs(2 * attachmentSentBound(alice->service->options()))));
    // Shows that skipping the destroyed delegate does not silence the others.
    EXPECT_GT(living.calls, 0);
    // The message whose delegate is gone must still be uploaded and delivered, just like the other
    // one.
    for (const ImMessagePtr& m : {first, second})
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return m->deliveryState == ImMessageDeliveryState::delivered; },
                            waitMs(deliveryBound(alice->service->options()))));
}

TEST_F(ChatTest, SecondSignInElsewhereEndsTheFirstAndTheBlockListBlocksAndUnblocks) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());

    // Starts out holding an error, so the check below passes only if the callback really replaced
    // it with an empty result.
    std::optional<ImError> result{ImError{ImErrorCode::serverError, {}}};
    bool done = false;
    alice->chat().blockBuddy(account("bob"), 1, [&](const auto& e) {
        done = true;
        result = e;
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return done; }, waitMs(requestBound(alice->service->options()))));
    ASSERT_FALSE(result);
    // The list is waited for separately, since the request's answer and the update of the list
    // need not come together.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return alice->chat().blockedList() == QStringList{account("bob")}; },
                        waitMs(requestBound(alice->service->options()))));
    ASSERT_FALSE(alice->events.blocked.empty());
    EXPECT_EQ(alice->events.blocked.back(), QStringList{account("bob")});

    // What bob sends now does not reach alice.
    ImMessagePtr m = bob->chat().sendMessage(textMessage(account("alice"), "blocked?"), nullptr);
    // The sender still gets his confirmation for a blocked message, and this marks the point from
    // which alice could have received it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.sent.empty(); },
                                waitMs(deliveryBound(bob->service->options()))));
    // Room for the message to reach alice, which it must not.
    QTest::qWait(300);
    EXPECT_TRUE(alice->events.received.empty());

    done = false;
    alice->chat().unblockBuddy(account("bob"), [&](const auto& e) {
        done = true;
        result = e;
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return done; }, waitMs(requestBound(alice->service->options()))));
    ASSERT_FALSE(result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->chat().blockedList().isEmpty(); },
                                waitMs(requestBound(alice->service->options()))));
    bob->chat().sendMessage(textMessage(account("alice"), "unblocked"), nullptr);
    // Nothing had reached alice before this, so the first arrival ends the wait, and its text
    // tells whether it is the message sent after the unblocking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.received.empty(); },
                                waitMs(deliveryBound(bob->service->options()))));
    EXPECT_EQ(alice->events.received.back()->firstBody()->text, "unblocked");

    // The same account signs in on another phone (a store of its own, as every phone has).
    auto other = makeAnotherDevice("alice");
    ASSERT_TRUE(other->signIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return alice->events.elsewhere == 1; },
                                waitMs(deliveryBound(alice->service->options()))));
    EXPECT_FALSE(alice->chat().isLoggedIn());
    QTest::qWait(500);  // and it does not come back by itself
    EXPECT_FALSE(alice->chat().isLoggedIn());
    EXPECT_TRUE(other->chat().isLoggedIn());
    // Had the first phone signed in again, it would have pushed this one out in turn; zero shows
    // that the two do not keep replacing each other.
    EXPECT_EQ(other->events.elsewhere, 0);
}

TEST_F(ChatTest, FriendRequestReachesTheContactAndAcceptingMakesBothContacts) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    std::optional<ImError> result;
    bool done = false;
    alice->chat().addBuddy(account("bob"), "hi, alice here", [&](const auto& e) {
        done = true;
        result = e;
    });
    // Tells only that the request itself went through, not that bob has seen or answered it; his
    // side is waited for next.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return done; }, waitMs(requestBound(alice->service->options()))));
    ASSERT_FALSE(result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.buddyRequests.empty(); },
                                waitMs(deliveryBound(bob->service->options()))));
    // Each recorded request is a pair: who asks, then the words sent along.
    EXPECT_EQ(bob->events.buddyRequests[0].first, account("alice"));
    EXPECT_EQ(bob->events.buddyRequests[0].second, "hi, alice here");
    done = false;
    bob->chat().acceptBuddyRequest(account("alice"), [&](const auto& e) {
        done = true;
        result = e;
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return done; }, waitMs(requestBound(bob->service->options()))));
    ASSERT_FALSE(result);
    // Bob's acceptance reaches alice's list through the server, so her list is polled even though
    // his call has ended.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto list = alice->chat().buddyList();
            // The size is tested first so that list[0] is read only when it exists. An entry for
            // bob is not enough: its followState must also have left none.
            return list.size() == 1 && list[0].username == account("bob") &&
                   list[0].followState != ImBuddy::none;
        },
        waitMs(deliveryBound(alice->service->options()))));
}
