// The account models: the check-in digest and its JSON types, the mobile-number plans, the
// password checks at the edges of the CJK block, the profile field limits, the profile reply
// reader and the Base64 form of an avatar.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/bootstrap_replies.h"
#include "core/soap_envelope.h"
#include "messages/account_checks.h"
#include "messages/account_operations.h"
#include "messages/attendance_record.h"

using namespace kx::app;

namespace {

// The fixed sign-in record behind the digest and JSON tests. The expected digest text is written
// out by hand from these values, so changing a field here means changing that literal too. The
// address names the city twice on purpose: the digest takes the stored text as it stands and does
// not shorten it the way attendanceAddress does.
KXAttendanceRecord sampleRecord() {
    KXAttendanceRecord r;
    r.type = kSignInKind;
    r.longitude = 121.4737;
    r.latitude = 31.2304;
    r.address = QStringLiteral("上海市上海市黄浦区南京东路");
    r.remark = QStringLiteral("");
    r.images = QStringLiteral("abc.jpg");
    r.time = QStringLiteral("2016-05-01T09:00:00");
    r.agentId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    return r;
}

// The digest joins the fields with no separator, so field order and number format are part of the
// contract: kind 1, then 121.4737 as "121.473700", then 31.2304 as "31.230400" give
// "1121.47370031.230400". The empty remark adds nothing, and the agent id closes the text.
TEST(AttendanceRecord, DigestTextAndHash) {
    const KXAttendanceRecord r = sampleRecord();
    EXPECT_EQ(attendanceDigestText(r),
              QStringLiteral("1121.47370031.230400上海市上海市黄浦区南京东路abc.jpg"
                             "2016-05-01T09:00:00") +
                  r.agentId);
    // The hash is the MD5 of the UTF-8 bytes of that text, as 32 upper-case hex digits. The
    // Chinese address makes the encoding matter: other bytes for the same characters would give
    // another hash.
    const QString hash = attendanceHash(r);
    ASSERT_EQ(hash.size(), 32);
    EXPECT_EQ(hash, hash.toUpper());
    const QByteArray md5 =
        QCryptographicHash::hash(attendanceDigestText(r).toUtf8(), QCryptographicHash::Md5);
    EXPECT_EQ(hash, QString::fromLatin1(md5.toHex().toUpper()));
}

// Only the kind travels as a JSON number. The coordinates are strings with six decimals, the same
// text that goes into the digest, so the body and its hash agree.
TEST(AttendanceRecord, JsonTypes) {
    KXAttendanceRecord r = sampleRecord();
    r.type = kSignOutKind;
    r.remark = QString();  // an unset remark still goes out as the empty text
    const QJsonObject json = QJsonDocument::fromVariant(attendanceJson(r)).object();
    // The kind plus the eight string keys looped over below, so an extra or a dropped key fails
    // here.
    EXPECT_EQ(json.size(), 9);
    EXPECT_TRUE(json.value("type").isDouble());
    EXPECT_EQ(json.value("type").toInt(), 2);
    // This loop is what tells an empty remark from a JSON null: toString() on a null value gives a
    // null QString, which compares equal to "", so the later comparison alone would not notice.
    for (const char* key : {"lng", "lat", "addr", "remark", "images", "time", "hash", "agentId"})
        EXPECT_TRUE(json.value(key).isString()) << key;
    EXPECT_EQ(json.value("lng").toString(), QStringLiteral("121.473700"));
    EXPECT_EQ(json.value("lat").toString(), QStringLiteral("31.230400"));
    EXPECT_EQ(json.value("remark").toString(), QStringLiteral(""));
    EXPECT_EQ(json.value("hash").toString(), attendanceHash(r));
}

// The result code is read from a number or from its text. A reply without the key, or one that is
// a list and not a map, reads as 0 and so can't be mistaken for the 1 of the first two cases.
TEST(AttendanceRecord, ResultCodeAndAddress) {
    EXPECT_EQ(attendanceResultCode(QVariantMap{{"ResultCode", 1}}), 1);
    EXPECT_EQ(attendanceResultCode(QVariantMap{{"ResultCode", "1"}}), 1);
    EXPECT_EQ(attendanceResultCode(QVariantMap{{"ResultCode", 0}}), 0);
    EXPECT_EQ(attendanceResultCode(QVariantMap{}), 0);
    EXPECT_EQ(attendanceResultCode(QVariantList{1}), 0);
    const QString sh = QStringLiteral("上海市");
    // A municipality, its own province, is named once.
    EXPECT_EQ(attendanceAddress(sh, sh, QStringLiteral("黄浦区"), QStringLiteral("南京东路")),
              QStringLiteral("上海市黄浦区南京东路"));
    // Province and city differ here, so both stay; only a repeated name is dropped.
    EXPECT_EQ(attendanceAddress(QStringLiteral("浙江省"), QStringLiteral("杭州市"),
                                QStringLiteral("西湖区"), QStringLiteral("北山街")),
              QStringLiteral("浙江省杭州市西湖区北山街"));
    // A missing part is left out.
    EXPECT_EQ(attendanceAddress(sh, sh, QStringLiteral("黄浦区"), QString()),
              QStringLiteral("上海市黄浦区"));
    // The repeat is found across the gap too: with the city empty, the district equals the
    // province and is left out, which leaves province and street.
    EXPECT_EQ(attendanceAddress(sh, QString(), sh, QStringLiteral("南京东路")),
              QStringLiteral("上海市南京东路"));
    EXPECT_TRUE(attendanceAddress({}, {}, {}, {}).isEmpty());
}

// One row of the number table. The name becomes the suffix of the generated test's name, so it
// must be unique and hold only letters, digits or underscores.
struct MobileCase {
    const char* name;
    const char* number;
    bool valid;
};

class MobileNumbers : public ::testing::TestWithParam<MobileCase> {};

TEST_P(MobileNumbers, Plan) {
    // The number is decoded as UTF-8 because one row ends in a full-width digit, which takes
    // several bytes but is a single character.
    EXPECT_EQ(KXObjectMathes::isMobileNumberValidate(QString::fromUtf8(GetParam().number)),
              GetParam().valid);
}

// Only acceptance is checked, not which group a row's name mentions. Under 170 the next digits 5,
// 9 and 0 are all taken, while 171 is refused. The newline and full-width rows are ten ASCII
// digits plus one more character, so they are eleven characters long and a check of length alone
// would let them through.
INSTANTIATE_TEST_SUITE_P(Table, MobileNumbers,
                         ::testing::Values(MobileCase{"first138", "13812345678", true},
                                           MobileCase{"second155", "15512345678", true},
                                           MobileCase{"third189", "18912345678", true},
                                           MobileCase{"first1705", "17051234567", true},
                                           MobileCase{"second1709", "17091234567", true},
                                           MobileCase{"third1700", "17001234567", true},
                                           MobileCase{"third1349", "13491234567", true},
                                           MobileCase{"refused171", "17112345678", false},
                                           MobileCase{"refused123", "12312345678", false},
                                           MobileCase{"tenDigits", "1381234567", false},
                                           MobileCase{"twelveDigits", "138123456789", false},
                                           MobileCase{"trailingSpace", "13812345678 ", false},
                                           MobileCase{"trailingNewline", "1381234567\n", false},
                                           MobileCase{"fullWidthDigit", "1381234567８", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusals come in a fixed order: old password, empty new password, CJK characters, length,
// then the repeat. A null QString means the change may go ahead. The empty old password is refused
// even though it compares equal to the unset stored one, so an account with nothing stored can't
// be changed by leaving the field blank.
TEST(PasswordChange, OrderAndEdges) {
    const QString stored = QStringLiteral("secret1");
    // A wrong old password is reported before anything else, even with empty new fields.
    EXPECT_EQ(passwordChangeRefusal("wrong", stored, "", ""), QStringLiteral("原始密码错误"));
    // Nothing stored: every attempt is refused.
    EXPECT_EQ(passwordChangeRefusal("", QString(), "abcdef", "abcdef"),
              QStringLiteral("原始密码错误"));
    EXPECT_EQ(passwordChangeRefusal(stored, stored, "", ""), QStringLiteral("请输入新密码"));
    // 一 is U+4E00, the first character of the block. The repeat field is empty, so getting this
    // message also shows that the character check runs before the comparison of the two entries.
    EXPECT_EQ(passwordChangeRefusal(stored, stored, QStringLiteral("abc一def"), ""),
              QStringLiteral("新密码不可使用中文字符"));
    EXPECT_EQ(passwordChangeRefusal(stored, stored, QString::fromUtf16(u"abc\u9FFFdef"), ""),
              QStringLiteral("新密码不可使用中文字符"));
    EXPECT_EQ(passwordChangeRefusal(stored, stored, QStringLiteral("ab二cdef"), ""),
              QStringLiteral("新密码不可使用中文字符"));
    // Just outside the block, full-width letters and CJK punctuation pass the character check.
    const QString outside = QString::fromUtf16(u"\u4DFF\uA000ＡＢ。、");
    // The text is six characters long, the shortest length allowed, and is repeated exactly, so
    // the character check is the only one that could refuse it.
    EXPECT_EQ(passwordChangeRefusal(stored, stored, outside, outside), QString());
    // Five and 25 characters share one message here; six and 24, the ends of the range, pass
    // further down.
    EXPECT_EQ(passwordChangeRefusal(stored, stored, "abcde", "abcde"),
              QStringLiteral("密码长度为6-24位"));
    EXPECT_EQ(passwordChangeRefusal(stored, stored, QString(25, 'a'), QString(25, 'a')),
              QStringLiteral("密码长度为6-24位"));
    EXPECT_EQ(passwordChangeRefusal(stored, stored, "abcdef", "abcdef"), QString());
    EXPECT_EQ(passwordChangeRefusal(stored, stored, QString(24, 'a'), QString(24, 'a')), QString());
    // Both entries have a valid length and differ in the last letter, so only the comparison can
    // refuse them.
    EXPECT_EQ(passwordChangeRefusal(stored, stored, "abcdef", "abcdeg"),
              QStringLiteral("确认密码与新密码必须一致"));
}

// Each step repairs just the field refused before it and leaves the later ones wrong or empty, so
// every message proves its place in the order. Swapping two checks in signUpRefusal would show up
// as the wrong text.
TEST(SignUpAndReset, ChecksInOrder) {
    KXSignUpForm up;
    up.mobile = QStringLiteral("123");
    // The number is checked before the empty company account.
    EXPECT_EQ(signUpRefusal(up), QStringLiteral("手机号不合法"));
    up.mobile = QStringLiteral("13812345678");
    EXPECT_EQ(signUpRefusal(up), QStringLiteral("企业账号不能为空"));
    up.company = QStringLiteral("demo");
    EXPECT_EQ(signUpRefusal(up), QStringLiteral("姓名不能为空"));
    up.userName = QStringLiteral("li");
    up.password = QStringLiteral("abcde");
    // The repeat is still empty at this point, so length is judged before the comparison. Sign-up
    // has separate messages for too short and too long, unlike the password change.
    EXPECT_EQ(signUpRefusal(up), QStringLiteral("密码过短"));
    up.password = QString(25, 'a');
    EXPECT_EQ(signUpRefusal(up), QStringLiteral("密码过长"));
    // Six characters, so the length check passes and the CJK check is the one that answers.
    up.password = QStringLiteral("abc一de");
    EXPECT_EQ(signUpRefusal(up), QStringLiteral("新密码不可使用中文字符"));
    up.password = QStringLiteral("abcdef");
    up.repeatPassword = QStringLiteral("abcdeg");
    EXPECT_EQ(signUpRefusal(up), QStringLiteral("密码不一致"));
    up.repeatPassword = up.password;
    EXPECT_EQ(signUpRefusal(up), QString());

    // The reset has its own wording for a bad number and for the length limits, so its texts are
    // not interchangeable with those of the sign-up. Ten digits are one short of a valid number.
    KXResetForm reset;
    reset.mobile = QStringLiteral("1381234567");
    EXPECT_EQ(resetRefusal(reset), QStringLiteral("请输入正确的手机号"));
    reset.mobile = QStringLiteral("13812345678");
    reset.password = QStringLiteral("abcde");
    EXPECT_EQ(resetRefusal(reset), QStringLiteral("输入的密码过短"));
    reset.password = QString(25, 'a');
    EXPECT_EQ(resetRefusal(reset), QStringLiteral("输入的密码过长"));
    // The reset lets CJK characters through.
    reset.password = QStringLiteral("abc一de");
    reset.repeatPassword = reset.password;
    EXPECT_EQ(resetRefusal(reset), QString());
    reset.repeatPassword = QStringLiteral("x");
    EXPECT_EQ(resetRefusal(reset), QStringLiteral("密码不一致"));
}

// Both ends of each range are tried: a nickname takes 2 to 24 characters, while department and
// position may be empty and take up to 13.
TEST(ProfileFields, Limits) {
    EXPECT_EQ(profileFieldRefusal(kEditNickName, "a"), QStringLiteral("姓名输入范围为2-24位"));
    EXPECT_EQ(profileFieldRefusal(kEditNickName, "ab"), QString());
    EXPECT_EQ(profileFieldRefusal(kEditNickName, QString(24, 'a')), QString());
    EXPECT_EQ(profileFieldRefusal(kEditNickName, QString(25, 'a')),
              QStringLiteral("姓名输入范围为2-24位"));
    for (int type : {kEditDepartment, kEditPosition}) {
        EXPECT_EQ(profileFieldRefusal(type, ""), QString());
        // Thirteen Chinese characters are 39 bytes in UTF-8 and still pass, so the limit counts
        // characters, not bytes.
        EXPECT_EQ(profileFieldRefusal(type, QString(13, QChar(0x4E00))), QString());
        EXPECT_EQ(profileFieldRefusal(type, QString(14, 'a')), QStringLiteral("字符长度不超过13"));
    }
}

// A number is either returned unchanged or refused as a null QString; nothing is stripped to make
// it fit. Spaces, separators, star and hash codes, a plus after the first place, a trailing
// newline and a ready-made scheme prefix are all refused, as is the empty text.
TEST(Dialling, DigitsAndLeadingPlusOnly) {
    EXPECT_EQ(dialableNumber("13812345678"), QStringLiteral("13812345678"));
    EXPECT_EQ(dialableNumber("+8613812345678"), QStringLiteral("+8613812345678"));
    for (const char* bad : {"", "138 1234", "138;1", "*138#", "1+38", "138\n", "tel:138"})
        EXPECT_TRUE(dialableNumber(QString::fromUtf8(bad)).isNull()) << bad;
}

// Wraps a result fragment in a SOAP reply. The fragment is inserted as it is, without escaping, so
// it must be well-formed XML; an empty one gives a response with no result element. Its elements
// inherit the default namespace of the response element.
QString envelope(const QString& result) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
               "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
               "<GetUserInfoResponse xmlns=\"http://kx-inspect.test/service\">") +
           result + QStringLiteral("</GetUserInfoResponse></soap:Body></soap:Envelope>");
}

// The values are untidy on purpose, to pin how leniently text is read: "  +0true" counts as true
// despite the blanks, sign and zero, and "3x" gives 3 from its leading digit. Elements missing
// from the reply, such as the transfer service and the address, read as 0 and empty.
TEST(ProfileReply, FieldsRolesAndBooleans) {
    const auto doc = KXReplyDocument::parse(envelope(QStringLiteral(
        "<GetUserInfoResult><Guid>g-1</Guid><ID>7</ID><Name>li</Name><NickName>李</NickName>"
        "<Tel>021</Tel><Mobile>13812345678</Mobile><Email>a@b</Email>"
        "<EmailValid>  +0true</EmailValid><Actor>3x</Actor><PowerValue>1048576</PowerValue>"
        "<UseAlarmService>1</UseAlarmService><Avatar>https://x/a.png</Avatar>"
        "<Position>店长</Position><Department>华东</Department><IMUser>im7</IMUser>"
        "<Roles><string>a</string><string>b</string><string>c</string></Roles>"
        "</GetUserInfoResult>")));
    const auto user = readUserInfo(doc);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->guid, QStringLiteral("g-1"));
    EXPECT_EQ(user->nickName, QStringLiteral("李"));
    EXPECT_TRUE(user->isEmailValid);
    EXPECT_EQ(user->actor, 3);
    // 1048576 in decimal is the single bit 0x100000.
    EXPECT_EQ(user->powerValue, 0x100000);
    EXPECT_EQ(user->useAlarmService, 1);
    EXPECT_EQ(user->useTransferService, 0);
    EXPECT_EQ(user->roles, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(user->address.isEmpty());

    const auto noRoles = readUserInfo(KXReplyDocument::parse(
        envelope(QStringLiteral("<GetUserInfoResult><Name>li</Name><EmailValid>no</EmailValid>"
                                "</GetUserInfoResult>"))));
    // A name alone is enough for a record, and a reply without roles gives an empty list, not a
    // failure.
    ASSERT_TRUE(noRoles);
    EXPECT_TRUE(noRoles->roles.isEmpty());
    EXPECT_FALSE(noRoles->isEmailValid);

    // No result element, or no XML at all: no record (the caller keeps the one it has).
    // Neither is a record that does not say whose it is: it would blank the profile and take
    // the user's rights away.
    for (const char* nameless :
         {"<GetUserInfoResult/>", "<GetUserInfoResult>  </GetUserInfoResult>",
          "<GetUserInfoResult><Guid> </Guid><ID/><Name></Name><NickName>李</NickName>"
          "<Actor>0</Actor><PowerValue>0</PowerValue></GetUserInfoResult>"}) {
        SCOPED_TRACE(nameless);
        // Blanks count as missing, and the nickname in the last case does not identify the user.
        EXPECT_FALSE(readUserInfo(KXReplyDocument::parse(envelope(QString::fromUtf8(nameless)))));
    }
    // Any one of the three identifying fields is enough by itself.
    for (const char* named : {"<Guid>g</Guid>", "<ID>7</ID>", "<Name>li</Name>"}) {
        SCOPED_TRACE(named);
        EXPECT_TRUE(readUserInfo(KXReplyDocument::parse(
            envelope(QStringLiteral("<GetUserInfoResult>%1</GetUserInfoResult>").arg(named)))));
    }
    EXPECT_FALSE(readUserInfo(KXReplyDocument::parse(envelope(""))));
    EXPECT_FALSE(readUserInfo(KXReplyDocument::parse(QStringLiteral("not xml"))));
}

// 200 bytes encode to 268 characters: four full lines of 64 and a last one of 12. Breaks stand
// between lines only, never at the end.
TEST(Avatar, Base64LinesOf64) {
    QByteArray bytes;
    // The product runs past 255 and wraps when narrowed to char, so the data includes zero and
    // bytes above 127, not just printable text.
    for (int i = 0; i < 200; ++i) bytes.append(char(i * 7));
    const QString text = base64WithLineBreaks(bytes);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 1);
    for (int i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64);
    EXPECT_LE(lines.last().size(), 64);
    EXPECT_FALSE(text.endsWith(QStringLiteral("\r\n")));
    // The decoder skips characters outside the Base64 alphabet, line breaks included, so this
    // proves the content; the loop above proves where the breaks stand.
    EXPECT_EQ(QByteArray::fromBase64(text.toLatin1()), bytes);
    // 48 bytes are exactly one line: no break.
    EXPECT_FALSE(base64WithLineBreaks(bytes.left(48)).contains('\n'));
    // One byte more makes 68 characters, so a second line begins.
    EXPECT_TRUE(base64WithLineBreaks(bytes.left(49)).contains(QStringLiteral("\r\n")));
}

// Parameters are an ordered list of name and value pairs, so the tests read them by position.
// Registration joins user and company into "li@demo", while the reset identifies the account by
// its mobile number.
TEST(AccountOperations, ParametersAndPolicy) {
    const auto reg = registerUserOperation("li", "demo", "abcdef", "13812345678", "");
    EXPECT_EQ(reg.parameters.value(0).second, QStringLiteral("li@demo"));
    EXPECT_EQ(reg.parameters.value(3).second, QStringLiteral(""));
    EXPECT_FALSE(reg.credentials.has_value());
    const auto reset = resetPasswordOperation("13812345678", "newpass", "123456");
    EXPECT_EQ(reset.parameters.value(0).first, QStringLiteral("name"));
    EXPECT_EQ(reset.parameters.value(0).second, QStringLiteral("13812345678"));
    EXPECT_EQ(reset.parameters.value(1).first, QStringLiteral("newpass"));
    EXPECT_EQ(requestCaptchaOperation("", "13812345678").parameters.value(0).second,
              QStringLiteral(""));
    // The old password appears twice: as the key of the request's credentials and as its first
    // parameter. Registration, by contrast, carries no credentials.
    const auto modify = modifyPasswordOperation("li@demo", "old", "newpass");
    ASSERT_TRUE(modify.credentials.has_value());
    EXPECT_EQ(modify.credentials->key, QStringLiteral("old"));
    EXPECT_EQ(modify.parameters.value(0).second, QStringLiteral("old"));
    // All three requests carry a password, so none may fall back to a looser trust policy.
    for (const auto& op : {reg, reset, modify}) EXPECT_EQ(op.policy, platform::TrustPolicy::pinned);
}

}  // namespace
