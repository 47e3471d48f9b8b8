// Command texts, password digest and the reading rules of received commands.
#include "command_message.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// One digest case: its test name, the password, and the expected text.
struct DigestCase {
    const char *name;
    QString password;
    const char *expected;  // "%x" per byte, no padding
};

class PasswordDigest : public ::testing::TestWithParam<DigestCase> {};

// Compares passwordDigest with the table exactly, as a string.
TEST_P(PasswordDigest, RendersEachByteWithoutPadding)
{
    EXPECT_EQ(passwordDigest(GetParam().password).toStdString(), GetParam().expected);
}

// The lambda makes each case's name the suffix of the test name. Names must therefore be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordDigest,
    ::testing::Values(
        // MD5 of zero bytes: d41d8cd98f00b204e9800998ecf8427e
        DigestCase{"Empty", QString(), "d41d8cd98f0b24e980998ecf8427e"},
        DigestCase{"Ascii", QStringLiteral("secret"), "5eb65d433a752f20d1da4eb86c784c8a"},
        DigestCase{"Latin1", QString::fromUtf8("p\xC3\xA4ssw\xC3\xB6rd"), "12841e4ba5e37d2fbfc78458c6714ade"},
        // a8105204604a0b11e916f3879aae3b0b: bytes 0x04, 0x0b, 0x0b lose their zero
        DigestCase{"Cjk", QString::fromUtf8("\xE5\xAF\x86\xE7\xA0\x81"), "a810524604ab11e916f3879aae3bb"},
        // 9ebf565a6a68e302d437550454c2000f: bytes 0x00 and 0x0f render as one digit
        DigestCase{"ZeroAndFifteen", QStringLiteral("pw432"), "9ebf565a6a68e32d43755454c20f"}),
    [](const auto &info) { return std::string(info.param.name); });

// pw432's digest has a byte 0x00 and a byte 0x0f, each rendered as one digit, so the text is
// shorter than 32. It also differs from the zero-padded form.
TEST(PasswordDigestLength, ShortWhenBytesAreBelowSixteen)
{
    EXPECT_LT(passwordDigest(QStringLiteral("pw432")).size(), 32);
    EXPECT_NE(passwordDigest(QStringLiteral("pw432")), QStringLiteral("9e5f3c72b560768c2ac24ac4358c5feb"));
}

// Exact bytes: two spaces before each member, keys in a fixed order, booleans as 1 or 0, and PWD
// last, holding the digest of "secret".
TEST(ComposeSlotCommand, MondayToFridayExampleByteForByte)
{
    SlotValues slot;
    slot.activeDay = 62;
    slot.pwrOnEnable = true;
    slot.pwrOnHour = 8;
    slot.pwrOnMinute = 30;
    slot.pwrOffEnable = true;
    slot.pwrOffHour = 18;
    slot.pwrOffMinute = 0;
    EXPECT_EQ(composeSlotCommand("SLOT1", slot, "secret").toStdString(),
              "{  \"CMD\": \"SLOT1\",  \"ACTIVE_DAY\": 62,  \"PWRON_ENABLE\": 1,  \"PWRON_HOUR\": 8,  "
              "\"PWRON_MINUTE\": 30,  \"PWROFF_ENABLE\": 1,  \"PWROFF_HOUR\": 18,  \"PWROFF_MINUTE\": 0,  "
              "\"PWD\": \"5eb65d433a752f20d1da4eb86c784c8a\" }");
}

// Values pass through unchecked: 65535 days and hour 255 are written as given. Times are still
// sent when disabled. A null password gets the short digest of zero bytes.
TEST(ComposeSlotCommand, WritesUnsignedValuesAndDisabledTimes)
{
    SlotValues slot;
    slot.activeDay = 65535;
    slot.pwrOnEnable = false;
    slot.pwrOnHour = 255;
    slot.pwrOnMinute = 7;
    slot.pwrOffEnable = false;
    slot.pwrOffHour = 18;
    slot.pwrOffMinute = 5;
    EXPECT_EQ(composeSlotCommand("SLOT2", slot, QString()).toStdString(),
              "{  \"CMD\": \"SLOT2\",  \"ACTIVE_DAY\": 65535,  \"PWRON_ENABLE\": 0,  \"PWRON_HOUR\": 255,  "
              "\"PWRON_MINUTE\": 7,  \"PWROFF_ENABLE\": 0,  \"PWROFF_HOUR\": 18,  \"PWROFF_MINUTE\": 5,  "
              "\"PWD\": \"d41d8cd98f0b24e980998ecf8427e\" }");
}

TEST(ComposeEdidCommand, ShortTemplate)
{
    // The EDID command carries only CMD and PWD.
    EXPECT_EQ(composeEdidCommand("secret").toStdString(),
              "{  \"CMD\": \"EDID\",  \"PWD\": \"5eb65d433a752f20d1da4eb86c784c8a\" }");
}

TEST(ComposedCommands, DigestMaskedForLogsLeavesTheRestAsItIs)
{
    // A short digest (bytes below 16 render as one digit) is masked whole too.
    const QString edid = composeEdidCommand(QStringLiteral(""));
    EXPECT_EQ(withDigestMasked(edid), QStringLiteral("{  \"CMD\": \"EDID\",  \"PWD\": \"********\" }"));
    SlotValues v;
    v.activeDay = 62;
    v.pwrOnHour = 8;
    // Only activeDay and pwrOnHour are set; the other fields keep their defaults.
    const QString slot = composeSlotCommand(QStringLiteral("SLOT1"), v, QStringLiteral("pw"));
    const QString masked = withDigestMasked(slot);
    EXPECT_FALSE(masked.contains(passwordDigest(QStringLiteral("pw"))));
    // Building the expected text by replacing only the digest checks that every other byte of the
    // command is unchanged.
    QString expected = slot;
    expected.replace(passwordDigest(QStringLiteral("pw")), QStringLiteral("********"));
    EXPECT_EQ(masked, expected);
}

TEST(ComposedCommands, ReadBackThroughTheReader)
{
    SlotValues slot;
    slot.activeDay = 127;
    slot.pwrOnEnable = true;
    slot.pwrOnHour = 7;
    slot.pwrOnMinute = 30;
    slot.pwrOffHour = 18;
    slot.pwrOffMinute = 5;
    // The composed text is read back through CommandReader from its local 8-bit bytes.
    const CommandReader reader(composeSlotCommand("SLOT1", slot, "pw").toLocal8Bit());
    ASSERT_TRUE(reader.parsed());
    EXPECT_EQ(reader.text("CMD"), "SLOT1");
    EXPECT_EQ(reader.number("ACTIVE_DAY"), 127);
    EXPECT_EQ(reader.number("PWRON_ENABLE"), 1);
    // pwrOffEnable was never set and reads back as 0.
    EXPECT_EQ(reader.number("PWROFF_ENABLE"), 0);
    EXPECT_EQ(reader.number("PWROFF_MINUTE"), 5);
    EXPECT_EQ(reader.text("PWD"), passwordDigest("pw"));
}

// One reading case. cmd and pwd are the texts the reader gives, empty when the member is missing
// or not a string. number is what number(numberKey) gives.
struct ReadCase {
    const char *name;
    const char *payload;
    bool parsed;
    const char *cmd;     // "CMD" as read
    const char *pwd;     // "PWD" as read
    const char *numberKey;
    qint32 number;
};

class CommandReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CommandReading, FollowsTheReadingRules)
{
    // Every case checks parsed, CMD, PWD and one number. Even a payload that fails to parse must
    // yield empty texts and 0.
    const ReadCase &c = GetParam();
    const CommandReader reader(QByteArray(c.payload));
    EXPECT_EQ(reader.parsed(), c.parsed);
    EXPECT_EQ(reader.text("CMD").toStdString(), c.cmd);
    EXPECT_EQ(reader.text("PWD").toStdString(), c.pwd);
    EXPECT_EQ(reader.number(c.numberKey), c.number);
}

// number gives 0 for anything that is not a whole number in qint32: strings, true, null, 8.5,
// arrays, 2^31 and 1e300. 8.0 and 1e2 count as whole. PWD given as 123 reads as an empty text but
// as the number 123. Keys match case-sensitively. A top-level array parses but has no members.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandReading,
    ::testing::Values(
        ReadCase{"Plain", R"({"CMD":"SLOT1","PWD":"ab","PWRON_HOUR":8})", true, "SLOT1", "ab", "PWRON_HOUR", 8},
        ReadCase{"MissingKeys", R"({})", true, "", "", "PWRON_HOUR", 0},
        ReadCase{"StringWhereNumberBelongs", R"({"PWRON_HOUR":"8"})", true, "", "", "PWRON_HOUR", 0},
        ReadCase{"BooleanTrue", R"({"PWRON_ENABLE":true})", true, "", "", "PWRON_ENABLE", 0},
        ReadCase{"Null", R"({"PWRON_ENABLE":null})", true, "", "", "PWRON_ENABLE", 0},
        ReadCase{"Fraction", R"({"PWRON_HOUR":8.5})", true, "", "", "PWRON_HOUR", 0},
        ReadCase{"WholeWithDecimalPoint", R"({"PWRON_HOUR":8.0})", true, "", "", "PWRON_HOUR", 8},
        ReadCase{"Exponent", R"({"ACTIVE_DAY":1e2})", true, "", "", "ACTIVE_DAY", 100},
        ReadCase{"Negative", R"({"ACTIVE_DAY":-1})", true, "", "", "ACTIVE_DAY", -1},
        ReadCase{"LargestInt", R"({"ACTIVE_DAY":2147483647})", true, "", "", "ACTIVE_DAY", INT_MAX},
        ReadCase{"SmallestInt", R"({"ACTIVE_DAY":-2147483648})", true, "", "", "ACTIVE_DAY", INT_MIN},
        ReadCase{"AboveRange", R"({"ACTIVE_DAY":2147483648})", true, "", "", "ACTIVE_DAY", 0},
        ReadCase{"BelowRange", R"({"ACTIVE_DAY":-2147483649})", true, "", "", "ACTIVE_DAY", 0},
        ReadCase{"HugeNumber", R"({"ACTIVE_DAY":1e300})", true, "", "", "ACTIVE_DAY", 0},
        ReadCase{"ArrayAsNumber", R"({"ACTIVE_DAY":[1]})", true, "", "", "ACTIVE_DAY", 0},
        ReadCase{"PwdAsNumber", R"({"CMD":"EDID","PWD":123})", true, "EDID", "", "PWD", 123},
        ReadCase{"LowerCaseKeys", R"({"cmd":"SLOT1","pwd":"ab","pwron_hour":8})", true, "", "", "PWRON_HOUR", 0},
        ReadCase{"TopLevelArray", R"([{"CMD":"SLOT1","PWD":"ab"}])", true, "", "", "CMD", 0},
        // Qt's parser takes only an object or an array at the top level.
        ReadCase{"TopLevelString", R"("SLOT1")", false, "", "", "CMD", 0},
        ReadCase{"InvalidJson", R"({"CMD":"SLOT1",)", false, "", "", "CMD", 0},
        ReadCase{"NotJsonAtAll", "hello", false, "", "", "CMD", 0},
        ReadCase{"ReorderedKeysAndWhiteSpace",
                 "\n{\r\n\t\"PWRON_MINUTE\" :  30 ,\n \"PWD\":\"ab\",\n\n \"CMD\"  :\"SLOT2\"\n}\n", true,
                 "SLOT2", "ab", "PWRON_MINUTE", 30},
        ReadCase{"UnknownKeysIgnored", R"({"CMD":"EDID","EXTRA":{"a":1},"PWD":"ab"})", true, "EDID", "ab",
                 "EXTRA", 0},
        // A member named twice, at any depth and however it is spelt, makes the
        // payload unreadable: Qt's parser leaks the first value of such a pair.
        ReadCase{"NameTwice", R"({"CMD":"SLOT1","PWD":"ab","CMD":"EDID"})", false, "", "", "CMD", 0},
        ReadCase{"NameTwiceWithAnObject", R"({"X":{"a":1},"X":1,"CMD":"EDID"})", false, "", "", "X", 0},
        ReadCase{"NameTwiceNested", R"({"CMD":"EDID","E":[{"a":[1],"a":2}]})", false, "", "", "CMD", 0},
        ReadCase{"NameTwiceEscaped", R"({"CMD":"EDID","CMD":"SLOT1"})", false, "", "", "CMD", 0},
        ReadCase{"SameNameInSiblingObjects", R"({"CMD":"EDID","A":{"k":1},"B":{"k":2}})", true, "EDID", "", "CMD",
                 0},
        ReadCase{"NameLikeTextInAString", R"({"CMD":"x\",\"CMD\":1","PWD":"ab"})", true, "x\",\"CMD\":1", "ab",
                 "CMD", 0},
        // JSON's escapes are read; any other escaped byte makes the payload
        // unreadable (Qt 5 would turn an escaped byte of 0x80 or above into
        // text that is not Unicode).
        ReadCase{"JsonEscapes", R"({"CMD":"a\"\\\/\b\f\n\r\t\u0041","PWD":"ab"})", true, "a\"\\/\b\f\n\r\tA", "ab",
                 "CMD", 0},
        ReadCase{"ForeignEscape", R"({"CMD":"SLO\:","PWD":"ab"})", false, "", "", "CMD", 0},
        // A \u escape that names no character (half a surrogate pair) likewise.
        ReadCase{"LoneLowSurrogateInAName", R"({"\uDCA5":5,"CMD":"EDID"})", false, "", "", "CMD", 0},
        ReadCase{"LoneHighSurrogate", R"({"CMD":"\uD800x","PWD":"ab"})", false, "", "", "CMD", 0},
        ReadCase{"SurrogatePair", R"({"CMD":"\uD83D\uDE00","PWD":"ab"})", true, "\xF0\x9F\x98\x80", "ab", "CMD", 0},
        ReadCase{"EscapedHighByte", "{\"CMD\":\"\\\xa4\",\"PWD\":\"ab\"}", false, "", "", "CMD", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Names that differ only after a NUL are two names, not one given twice.
TEST(CommandReadingNames, ANulInANameDoesNotCutIt)
{
    // The explicit length of 39 keeps the embedded NUL and everything after it in the payload.
    // Without it, the text would end at the NUL.
    const QByteArray payload("{\"CMD\":\"EDID\",\"X\":1,\"X\0y\":2,\"PWD\":\"ab\"}", 39);
    const CommandReader reader(payload);
    EXPECT_TRUE(reader.parsed());
    EXPECT_EQ(reader.text("CMD"), QStringLiteral("EDID"));
    // "X" reads its own value, 1, not the one from the name that continues past the NUL.
    EXPECT_EQ(reader.number("X"), 1);
}

// A name given twice is found whether an object has a few names or very
// many, and whether it is spelt with escapes or not.
TEST(CommandReadingNames, ANameGivenTwiceIsRefusedAmongFewOrMany)
{
    // Objects from 2 to 3000 names, with counts on both sides of 16.
    for (int names : {2, 16, 17, 40, 3000}) {
        for (const char *second : {"\"N0\"", "\"\\u004E0\""}) {
            QByteArray text = "{";
            for (int i = 0; i < names; ++i)
                text += "\"N" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
            const QByteArray unique = text + "\"last\":0}";
            const QByteArray twice = text + second + ":1}";
            EXPECT_TRUE(CommandReader(unique).parsed()) << names;
            EXPECT_FALSE(CommandReader(twice).parsed()) << names << " " << second;
        }
    }
}

} // namespace
