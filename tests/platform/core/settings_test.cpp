// Property lists, the user defaults and the app's folders.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include "platform/app_folders.h"
#include "platform/property_list.h"
#include "platform/user_defaults.h"
#include "test_support/fresh_process.h"

namespace {

using platform::UserDefaults;

TEST(PropertyList, EveryKindRoundTrips) {
    QVariantMap record;
    record.insert(QStringLiteral("name"), QStringLiteral("门店 1 & <b>"));
    // Empty but not null, unlike a plain QString().
    record.insert(QStringLiteral("empty"), QString(QLatin1String("")));
    // This is -(2^53 + 1), which a double cannot hold: a path through floating point would give
    // -9007199254740992.
    record.insert(QStringLiteral("count"), qlonglong(-9007199254740993LL));
    record.insert(QStringLiteral("ratio"), 0.1);
    record.insert(QStringLiteral("on"), true);
    record.insert(QStringLiteral("off"), false);
    // The 345 ms take part in the comparison, so a form cut to whole seconds would fail.
    record.insert(QStringLiteral("when"),
                  QDateTime(QDate(2024, 12, 30), QTime(8, 1, 2, 345), Qt::UTC));
    // The explicit size keeps the zero byte from ending the array at once.
    record.insert(QStringLiteral("bytes"), QByteArray("\0\xff\x10", 3));
    record.insert(QStringLiteral("nested"),
                  QVariantList{QVariantMap{{QStringLiteral("k"), QVariantList{}}}, QVariantMap{}});
    const QVariant root = QVariantList{record, QStringLiteral("tail")};

    const auto xml = platform::writePropertyList(root);
    ASSERT_TRUE(xml);
    QString error;
    const auto back = platform::readPropertyList(*xml, &error);
    ASSERT_TRUE(back) << error.toStdString();
    // QVariant equality can convert between number types and takes a null string for an empty one,
    // so the checks after it look at the types themselves.
    EXPECT_EQ(*back, root);
    const QVariantMap readRecord = back->toList().at(0).toMap();
    EXPECT_EQ(readRecord.value(QStringLiteral("count")).userType(), QMetaType::LongLong);
    EXPECT_EQ(readRecord.value(QStringLiteral("on")).userType(), QMetaType::Bool);
    EXPECT_FALSE(readRecord.value(QStringLiteral("empty")).toString().isNull());
}

TEST(PropertyList, ValuesWithoutAFormAreNotWritten) {
    QString error;
    // One invalid value inside a list is enough to refuse the whole list.
    EXPECT_FALSE(platform::writePropertyList(QVariantList{QVariant()}, &error));
    EXPECT_FALSE(error.isEmpty());
    // Called without an error pointer, which is optional.
    EXPECT_FALSE(platform::writePropertyList(QVariant::fromValue(QPoint(1, 2))));
}

TEST(PropertyList, MalformedInputIsRefusedWithAReason) {
    QByteArray deep = "<plist>";
    // Makes 5000 open arrays with no end tag, about 35 KB. The reader has to come back with an
    // error from this depth too, not run out of stack.
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    const QByteArray cases[] = {
        "",
        "<notplist/>",
        "<plist></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><dict><string>no key</string></dict></plist>",
        "<plist><dict><key>k</key></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><real>nan?</real></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>!!!</data></plist>",
        "<plist><string>open",
        "<plist><unknown/></plist>",
        "<plist><string><b>inner</b></string></plist>",
        deep,
    };
    for (const QByteArray& xml : cases) {
        // Made anew for each case, so the reason must come from this very call.
        QString error;
        // left(60) keeps the failure message short for the deeply nested case.
        EXPECT_FALSE(platform::readPropertyList(xml, &error)) << xml.left(60).toStdString();
        EXPECT_FALSE(error.isEmpty()) << xml.left(60).toStdString();
    }
}

// Gives each test its own home folder and the path of a defaults file in it, which the tests open
// through UserDefaults objects of their own.
class Defaults : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        platform::setAppHomeFolder(home_.path());
        // Asked for only after the home folder is set, so that the path lies inside the temporary
        // folder.
        path_ = QDir(platform::preferencesFolder()).filePath(QStringLiteral("defaults.plist"));
    }
    // Lets go of the process-wide home folder before home_ is destroyed, so that later tests do
    // not use a deleted folder.
    void TearDown() override { platform::setAppHomeFolder(QString()); }
    QTemporaryDir home_;
    QString path_;
};

TEST_F(Defaults, TypedValuesAbsentAndEmptySurviveARestart) {
    {
        // The inner scope ends this object before the file is read, so the values checked
        // afterwards have to come from disk.
        UserDefaults defaults(path_);
        defaults.setString(QStringLiteral("kLastTaskTime"),
                           QStringLiteral("2016-01-01T00:00:00.000"));
        defaults.setString(QStringLiteral("empty"), QString(QLatin1String("")));
        defaults.setInteger(QStringLiteral("count"), 42);
        defaults.setBoolean(QStringLiteral("flag"), true);
        defaults.setReal(QStringLiteral("real"), 2.5);
        defaults.setObject(QStringLiteral("list"), QVariantList{QStringLiteral("a"), qlonglong(1)});
        // Set and then removed, so that removal is tested on a key that did exist.
        defaults.setString(QStringLiteral("gone"), QStringLiteral("x"));
        defaults.remove(QStringLiteral("gone"));
        ASSERT_TRUE(defaults.synchronize());
    }
    // What is on disk, read on its own, holds the values with their types.
    const auto onDisk = platform::readPropertyListFile(path_);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->toMap().value(QStringLiteral("count")).userType(), QMetaType::LongLong);
    EXPECT_EQ(onDisk->toMap().value(QStringLiteral("kLastTaskTime")).toString(),
              QStringLiteral("2016-01-01T00:00:00.000"));

    UserDefaults defaults(path_);
    EXPECT_EQ(defaults.string(QStringLiteral("kLastTaskTime")),
              QStringLiteral("2016-01-01T00:00:00.000"));
    EXPECT_EQ(defaults.integer(QStringLiteral("count")), 42);
    // integer() can convert, so the stored type is checked through object().
    EXPECT_EQ(defaults.object(QStringLiteral("count")).userType(), QMetaType::LongLong);
    EXPECT_TRUE(defaults.boolean(QStringLiteral("flag")));
    EXPECT_DOUBLE_EQ(defaults.real(QStringLiteral("real")), 2.5);
    EXPECT_EQ(defaults.array(QStringLiteral("list")).size(), 2);

    // An empty text is stored; an absent key is not.
    EXPECT_TRUE(defaults.contains(QStringLiteral("empty")));
    EXPECT_TRUE(defaults.string(QStringLiteral("empty")).isEmpty());
    EXPECT_FALSE(defaults.string(QStringLiteral("empty")).isNull());
    EXPECT_FALSE(defaults.contains(QStringLiteral("gone")));
    EXPECT_TRUE(defaults.string(QStringLiteral("gone")).isNull());
    // A key never set gives an invalid object, and 0 or false through the typed getters.
    EXPECT_FALSE(defaults.object(QStringLiteral("never")).isValid());
    EXPECT_EQ(defaults.integer(QStringLiteral("never")), 0);
    EXPECT_FALSE(defaults.boolean(QStringLiteral("never")));
}

TEST_F(Defaults, ConversionsInThePhonesManner) {
    UserDefaults defaults(path_);
    // Stored as text and read as a number; the next value goes the other way, 12 to "12".
    defaults.setString(QStringLiteral("kTaskUnreadCount"), QStringLiteral("7"));
    defaults.setInteger(QStringLiteral("number"), 12);
    defaults.setString(QStringLiteral("yes"), QStringLiteral("YES"));
    EXPECT_EQ(defaults.integer(QStringLiteral("kTaskUnreadCount")), 7);
    EXPECT_EQ(defaults.string(QStringLiteral("number")), QStringLiteral("12"));
    EXPECT_TRUE(defaults.boolean(QStringLiteral("yes")));
    // A value that is no list gives an empty array; it is not wrapped as a single element.
    EXPECT_TRUE(defaults.array(QStringLiteral("number")).isEmpty());
}

TEST_F(Defaults, AnUnreadableFileIsKeptBesideAndTheDefaultsStartAfresh) {
    // The dict and plist tags are never closed, so the key `a` stands in the text but the file as
    // a whole cannot be parsed.
    const QByteArray broken = "<plist><dict><key>a</key>";
    {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(broken);
    }
    {
        UserDefaults defaults(path_);
        EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
        defaults.setInteger(QStringLiteral("b"), 1);
        EXPECT_TRUE(defaults.synchronize());
    }
    // The broken bytes are looked for under the full name with a suffix,
    // defaults.plist.unreadable, while the old name now holds the new values.
    QFile kept(path_ + QStringLiteral(".unreadable"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), broken);
    EXPECT_EQ(UserDefaults(path_).integer(QStringLiteral("b")), 1);
}

// The standard defaults are made once per process, under the home folder of that moment: the
// test runs in a fresh process.
TEST_F(Defaults, StandardDefaultsLiveInThePreferencesFolder) {
    kx_test::in_fresh_process([this] {
        UserDefaults& defaults = UserDefaults::standard();
        EXPECT_TRUE(
            defaults.filePath().startsWith(home_.path() + QStringLiteral("/Library/Preferences/")));
        defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_TRUE(QFile::exists(defaults.filePath()));
    });
}

TEST(AppFolders, FoldersAreMadeUnderTheRootTheTestSets) {
    QTemporaryDir home;
    platform::setAppHomeFolder(home.path());
    EXPECT_EQ(platform::documentsFolder(), home.path() + QStringLiteral("/Documents"));
    EXPECT_TRUE(QDir(platform::documentsFolder()).exists());
    EXPECT_TRUE(QDir(platform::cachesFolder()).exists());
    // The reset comes before the last check, which shows that the root set above no longer holds.
    platform::setAppHomeFolder(QString());
    EXPECT_NE(platform::appHomeFolder(), home.path());
}

}  // namespace
