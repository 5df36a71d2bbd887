// What a room makes the app remember of its occupants stays within bounds whatever the room
// sends: occupant ids longer than `OccupantNames::kMaxOccupantIdLength` are learnt from no
// presence and no earlier connection, and no more than `OccupantNames::kMaxOccupants` ids and
// present occupants are held (those held keep their accounts).
#include "im/occupant_names.h"

#include <gtest/gtest.h>

#include <QHash>

using kx::app::im::OccupantNames;

namespace {

TEST(OccupantNamesTest, IdsPastTheirLengthAndOccupantsPastTheirNumberAreNotHeld) {
    ASSERT_EQ(OccupantNames::kMaxOccupantIdLength, 256);
    ASSERT_EQ(OccupantNames::kMaxOccupants, 10000);
    const QString longest(OccupantNames::kMaxOccupantIdLength, QLatin1Char('i'));
    const QString longer(OccupantNames::kMaxOccupantIdLength + 1, QLatin1Char('j'));

    // By presence.
    OccupantNames names;
    EXPECT_TRUE(names.arrived(QStringLiteral("a"), QStringLiteral("alice"), longest));
    EXPECT_FALSE(names.arrived(QStringLiteral("m"), QStringLiteral("mallory"), longer));
    EXPECT_EQ(names.occupantIdsOf(QStringLiteral("alice")), QStringList{longest});
    EXPECT_TRUE(names.occupantIdsOf(QStringLiteral("mallory")).isEmpty());
    EXPECT_EQ(names.accountOf(QStringLiteral("a"), longest, false), QStringLiteral("alice"));

    // From an earlier connection.
    OccupantNames kept;
    kept.learn({{longest, QStringLiteral("alice")}, {longer, QStringLiteral("mallory")}});
    EXPECT_EQ(kept.occupantIdsOf(QStringLiteral("alice")), QStringList{longest});
    EXPECT_TRUE(kept.occupantIdsOf(QStringLiteral("mallory")).isEmpty());

    // A flood of occupants, each with an id of its own: the first are held, the rest not.
    OccupantNames flooded;
    const int sent = OccupantNames::kMaxOccupants + 500;
    int learnt = 0;
    for (int i = 0; i < sent; ++i)
        learnt += flooded.arrived(QStringLiteral("n%1").arg(i), QStringLiteral("bot%1").arg(i),
                                  QStringLiteral("id%1").arg(i));
    EXPECT_EQ(learnt, OccupantNames::kMaxOccupants);
    EXPECT_EQ(flooded.accountOf({}, QStringLiteral("id0"), false), QStringLiteral("bot0"));
    EXPECT_TRUE(flooded.accountOf({}, QStringLiteral("id%1").arg(sent - 1), false).isEmpty());
    // Present occupants: the last ones are not held by their nicknames either.
    EXPECT_EQ(flooded.accountOf(QStringLiteral("n0"), {}, true), QStringLiteral("bot0"));
    EXPECT_TRUE(flooded.accountOf(QStringLiteral("n%1").arg(sent - 1), {}, true).isEmpty());

    // Learnt ones past the number are not taken either.
    QHash<QString, QString> many;
    for (int i = 0; i < sent; ++i)
        many.insert(QStringLiteral("k%1").arg(i), QStringLiteral("bot%1").arg(i));
    OccupantNames remembered;
    remembered.learn(many);
    int known = 0;
    for (int i = 0; i < sent; ++i)
        known += !remembered.accountOf({}, QStringLiteral("k%1").arg(i), false).isEmpty();
    EXPECT_EQ(known, OccupantNames::kMaxOccupants);
}

}  // namespace
