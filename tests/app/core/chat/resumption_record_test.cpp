// The record of a stream the server keeps, as the chat service writes it into the account's store
// and a later run reads it back: only a whole record is read; anything else (damaged, cut short,
// grown past what a server names) is none, and the run signs in afresh.
#include "im/resumption_record.h"

#include <gtest/gtest.h>

using kx::app::im::ResumptionRecord;

TEST(ResumptionRecordTest, OnlyAWholeRecordIsRead) {
    ResumptionRecord r;
    r.resource = QStringLiteral("mobile");
    r.streamId = QStringLiteral("f1f2-a3");
    r.handled = 4294967295U;
    r.available = true;
    const auto back = ResumptionRecord::fromText(r.toText());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->resource, r.resource);
    EXPECT_EQ(back->streamId, r.streamId);
    EXPECT_EQ(back->handled, r.handled);
    EXPECT_TRUE(back->available);

    const QString longName(257, QLatin1Char('x'));
    const struct {
        const char* name;
        QString text;
    } refused[] = {
        {"empty", QString()},
        {"cut short", QStringLiteral("mobile\nid\n12")},
        {"a line too many", QStringLiteral("mobile\nid\n12\n1\nmore")},
        {"no resource", QStringLiteral("\nid\n12\n1")},
        {"no stream", QStringLiteral("mobile\n\n12\n1")},
        {"a count that is no number", QStringLiteral("mobile\nid\ntwelve\n1")},
        {"a count past 32 bits", QStringLiteral("mobile\nid\n4294967296\n1")},
        {"a negative count", QStringLiteral("mobile\nid\n-1\n1")},
        {"an availability that is neither", QStringLiteral("mobile\nid\n12\nyes")},
        {"a resource longer than a server gives", longName + QStringLiteral("\nid\n12\n1")},
        {"a stream name longer than a server gives",
         QStringLiteral("mobile\n") + longName + QStringLiteral("\n12\n1")},
        {"a huge text", QString(100000, QLatin1Char('\n'))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ResumptionRecord::fromText(c.text));
    }
}
