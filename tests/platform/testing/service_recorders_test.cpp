// The outside services' calls reach the recorder that tests and the shell read.
#include "platform/service_recorders.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

TEST(ServiceRecorders, LaunchSetUpIsRecordedInOrder) {
    // The log is shared by the whole process, so entries left by earlier tests would upset the
    // counts and indexes below.
    ServiceLog::shared().clear();
    QTemporaryDir dir;
    const QString path = dir.filePath("services.jsonl");
    ServiceLog::shared().setFile(path);

    share::setAppKey("5f1bf40e307e04d88ee17abc");
    share::setLogEnabled(true);
    share::registerLinkKit("wx552c9e3acce5a4b9");
    reportServiceCall("share", "setMessageType", {{"target", "wxsession"}, {"type", 4}});
    crash::install("900231457");

    const auto calls = ServiceLog::shared().calls("share");
    // Calls are filtered by service: setAppKey, setLogEnabled and setMessageType count here, while
    // registerLinkKit is logged under "link" and install under "crash".
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].call, "setAppKey");
    EXPECT_EQ(calls[0].arguments.value("appKey").toString().size(), 24);
    EXPECT_EQ(calls[2].call, "setMessageType");
    EXPECT_EQ(calls[2].arguments.value("type").toInt(), 4);
    EXPECT_EQ(ServiceLog::shared().calls("crash").at(0).arguments.value("appId"), "900231457");
    EXPECT_EQ(ServiceLog::shared().calls("link").at(0).arguments.value("appId").toString().left(2),
              "wx");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 6);  // five calls and the final line break
    // The file keeps all services in one sequence, so setMessageType, third among the share calls,
    // is the fourth line, after registerLinkKit.
    EXPECT_EQ(QJsonDocument::fromJson(lines[3]).toVariant().toMap().value("call"),
              "setMessageType");
    // Takes the shared log off this path before dir removes its directory at the end of the test.
    ServiceLog::shared().setFile({});
}

TEST(ServiceRecorders, ShareSheetAnswersLaterWithTheSetResultAndKeepsNoSecret) {
    ServiceLog::shared().clear();
    share::setMessagingHandler("wx552c9e3acce5a4b9", "the-secret", "https://share.test/1");
    // The desktop's own answer: nothing was shared.
    EXPECT_EQ(share::shareResult(), share::kShareFailed);
    // The set result outlives this test, so it is put back after the loop.
    const int saved = share::shareResult();
    for (int code : {share::kShareSucceeded, share::kShareFailed}) {
        share::setShareResult(code);
        // Stands for "not answered yet"; the wait below relies on neither share code being 0.
        int answered = 0;
        share::presentShareSheet("key", "巡店报告", QImage(8, 8, QImage::Format_RGB32),
                                 {"wxsession", "wxtimeline"}, [&](int c) { answered = c; });
        // No events have run since the call, so an answer seen here could only have come from
        // inside it.
        EXPECT_EQ(answered, 0) << "the sheet answered inside the call";
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered != 0; }, 5000));
        EXPECT_EQ(answered, code);
    }
    share::setShareResult(saved);
    const auto calls = ServiceLog::shared().calls("share");
    // One setMessagingHandler and two presentations; setting or reading the result adds no entry.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_FALSE(calls[0].arguments.contains("appSecret"));
    for (const auto& c : calls)
        for (const auto& v : c.arguments) EXPECT_NE(v.toString(), "the-secret");
    // Entry 0 is the handler's set-up, so entry 1 is the first sheet, with its targets in the
    // order given.
    EXPECT_EQ(calls[1].arguments.value("targets").toStringList(),
              (QStringList{"wxsession", "wxtimeline"}));
}
