/*
 * Drives CommandHandler with JSON command payloads and checks, through recording fakes, which
 * schedule writes, window updates, EDID sequences, debug lines and result texts each payload
 * produces. A table of HandlerCase rows feeds one parameterized test that builds a fresh handler
 * and fresh fakes per row, so no state carries between rows. Separate tests check that the window
 * is updated before the controller write, that an empty password refuses every command, and what
 * the window shows after a failed write, with the controller readable or not.
 */
#include "command_handler.h"

#include "command_message.h"
#include "debug_capture.h"
#include "fakes.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <optional>

namespace {

// The handler under test is built with this password; valid rows sign their payload with its
// passwordDigest.
const char agentPwd[] = "s3cret";

// The fields text is placed between CMD and PWD, so it must be empty or end in a comma for the
// result to be valid JSON.
QByteArray slotText(const char *cmd, const QString &digest, const QString &fields)
{
    return QStringLiteral("{\"CMD\": \"%1\", %2 \"PWD\": \"%3\"}")
        .arg(QLatin1String(cmd), fields, digest)
        .toUtf8();
}

// The trailing comma lets this go straight into slotText; the missing-digest row chops it off to
// close the object itself.
const QString weekdays830to1800 = QStringLiteral(
    "\"ACTIVE_DAY\": 62, \"PWRON_ENABLE\": 1, \"PWRON_HOUR\": 8, \"PWRON_MINUTE\": 30, "
    "\"PWROFF_ENABLE\": 1, \"PWROFF_HOUR\": 18, \"PWROFF_MINUTE\": 0,");

struct HandlerCase {
    const char *name;
    QByteArray payload;
    bool libraryAvailable;
    bool edidOpen;
    // Expected effects.
    std::optional<ScheduleWrite> write; // also what the display must have been shown
    int edidSequences;
    // Two when the payload parses as JSON, even as an array (payload size, then topic); zero for
    // invalid or empty text.
    int diagnosticLines;
    const char *result; // the outcome as the board reports it
};

// Lets gtest print a failing row by its name instead of its bytes.
std::ostream &operator<<(std::ostream &out, const HandlerCase &c) { return out << c.name; }

std::vector<HandlerCase> cases()
{
    // A plain lowercase MD5 hex of the same password is refused in the ZeroPaddedDigestDropped
    // row, so only this exact form is accepted.
    const QString good = passwordDigest(QString::fromLatin1(agentPwd));
    const QString bad = passwordDigest(QStringLiteral("wrong"));
    // Fields in order: power-on hour and minute, power-off hour and minute, enable flags, active
    // days. The rows show power-on enable as 1 and power-off as 2, so 3 enables both.
    const ScheduleRecord weekdays {8, 30, 18, 0, 3, 62};
    return {
        {"Slot1Accepted", slotText("SLOT1", good, weekdays830to1800), true, true, ScheduleWrite {1, weekdays}, 0, 2, "applied"},
        {"Slot2ReachesScheduleFourOnly", slotText("SLOT2", good, weekdays830to1800), true, true,
         ScheduleWrite {2, weekdays}, 0, 2, "applied"},
        {"WrongDigestDropped", slotText("SLOT1", bad, weekdays830to1800), true, true, std::nullopt, 0, 2, "refused: wrong password"},
        {"ZeroPaddedDigestDropped",
         slotText("SLOT1", QString::fromLatin1(QCryptographicHash::hash(agentPwd, QCryptographicHash::Md5).toHex()),
                  weekdays830to1800),
         true, true, std::nullopt, 0, 2, "refused: wrong password"},
        {"MissingDigestDropped",
         QByteArray("{\"CMD\": \"SLOT1\", ") + weekdays830to1800.chopped(1).toUtf8() + "}", true, true,
         std::nullopt, 0, 2, "refused: wrong password"},
        {"DigestAsNumberDropped", QByteArray("{\"CMD\": \"EDID\", \"PWD\": 1234}"), true, true, std::nullopt, 0, 2, "refused: wrong password"},
        {"LowerCaseCommandIgnored", slotText("slot1", good, weekdays830to1800), true, true, std::nullopt, 0, 2, "refused: not a command"},
        {"UnknownCommandIgnored", slotText("SLOT3", good, weekdays830to1800), true, true, std::nullopt, 0, 2, "refused: not a command"},
        {"ActiveDayKeepsSevenBits", slotText("SLOT1", good, "\"ACTIVE_DAY\": 255,"), true, true,
         ScheduleWrite {1, {0, 0, 0, 0, 0, 127}}, 0, 2, "applied"},
        {"PowerOnEnableAnyNonZero", slotText("SLOT1", good, "\"PWRON_ENABLE\": 5,"), true, true,
         ScheduleWrite {1, {0, 0, 0, 0, 1, 0}}, 0, 2, "applied"},
        {"PowerOnEnableBooleanReadsZero", slotText("SLOT1", good, "\"PWRON_ENABLE\": true, \"PWROFF_ENABLE\": 1,"),
         true, true, ScheduleWrite {1, {0, 0, 0, 0, 2, 0}}, 0, 2, "applied"},
        {"HourOutsideClockReachesController", slotText("SLOT1", good, "\"PWRON_HOUR\": 25, \"PWRON_MINUTE\": 61,"),
         true, true, ScheduleWrite {1, {25, 61, 0, 0, 0, 0}}, 0, 2, "applied"},
        {"HourKeepsLowEightBits", slotText("SLOT1", good, "\"PWRON_HOUR\": 264, \"PWROFF_HOUR\": -1,"), true, true,
         ScheduleWrite {1, {8, 0, 255, 0, 0, 0}}, 0, 2, "applied"},
        {"MissingFieldsReadZero",
         slotText("SLOT2", good, "\"ACTIVE_DAY\": 1, \"PWRON_ENABLE\": 1, \"PWRON_HOUR\": 7, \"PWRON_MINUTE\": 5,"),
         true, true, ScheduleWrite {2, {7, 5, 0, 0, 1, 1}}, 0, 2, "applied"},
        {"FractionAndStringReadZero",
         slotText("SLOT1", good, "\"PWRON_HOUR\": 7.5, \"PWRON_MINUTE\": \"30\", \"ACTIVE_DAY\": 4294967296,"), true,
         true, ScheduleWrite {1, {0, 0, 0, 0, 0, 0}}, 0, 2, "applied"},
        {"LibraryUnavailableIgnoresSchedule", slotText("SLOT1", good, weekdays830to1800), false, true, std::nullopt,
         0, 2, "ignored: no library"},
        {"EdidWithPortOpen", slotText("EDID", good, ""), true, true, std::nullopt, 1, 2, "sent to the EDID emulator"},
        {"EdidWithPortClosed", slotText("EDID", good, ""), true, false, std::nullopt, 0, 2, "failed: no EDID emulator"},
        {"EdidWithoutLibraryStillSent", slotText("EDID", good, ""), false, true, std::nullopt, 1, 2, "sent to the EDID emulator"},
        {"EdidWrongDigest", slotText("EDID", bad, ""), true, true, std::nullopt, 0, 2, "refused: wrong password"},
        {"JsonArrayDroppedAfterDiagnostics", QByteArray("[\"SLOT1\", 1, 2]"), true, true, std::nullopt, 0, 2, "refused: not a command"},
        {"InvalidJsonSilent", QByteArray("{\"CMD\": \"SLOT1\", "), true, true, std::nullopt, 0, 0, "refused: not a command"},
        {"EmptyPayloadSilent", QByteArray(), true, true, std::nullopt, 0, 0, "refused: not a command"},
    };
}

class CommandHandlerTable : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(CommandHandlerTable, ActsOnlyAsAllowed)
{
    const HandlerCase &c = GetParam();
    FakeScheduleStore store;
    store.available = c.libraryAvailable;
    FakeScheduleDisplay display;
    FakeEdidSender edid;
    edid.open = c.edidOpen;
    CommandHandler handler(QString::fromLatin1(agentPwd), store, display, edid);

    DebugCapture debug;
    // The topic is only echoed in the second diagnostic line.
    const HandledCommand handled = handler.handle(c.payload, QStringLiteral("site/board7"));
    EXPECT_EQ(fleet::resultText(handled.result).toStdString(), c.result);
    EXPECT_EQ(handled.writtenSlots, c.write ? QList<int>{c.write->slot} : QList<int>{});

    // Joining the captured lines makes a count mismatch show what was actually logged.
    ASSERT_EQ(debug.lines.size(), c.diagnosticLines) << debug.lines.join('|').toStdString();
    if (c.diagnosticLines == 2) {
        EXPECT_EQ(debug.lines[0], QStringLiteral("slot_mtsBranchReceived::payload.size = %1").arg(c.payload.size()));
        EXPECT_EQ(debug.lines[1], QStringLiteral("slot_mtsBranchReceived::topic = site/board7"));
    }

    // A written record must reach the store and the window exactly once each, and as the same
    // values, so the window never shows something other than what was sent.
    if (c.write) {
        ASSERT_EQ(store.writes.size(), 1u);
        EXPECT_EQ(store.writes[0].slot, c.write->slot);
        EXPECT_TRUE(store.writes[0].record == c.write->record);
        ASSERT_EQ(display.shown.size(), 1u);
        EXPECT_EQ(display.shown[0].slot, c.write->slot);
        EXPECT_TRUE(display.shown[0].record == c.write->record);
    } else {
        EXPECT_TRUE(store.writes.empty());
        EXPECT_TRUE(display.shown.empty());
    }
    EXPECT_EQ(edid.sequences, c.edidSequences);
}

// Row names become test names, so they must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(TamselCommands, CommandHandlerTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HandlerCase> &info) { return info.param.name; });

// The window must show the new values before the slow controller write starts.
class OrderRecorder : public ScheduleStore, public ScheduleDisplay {
public:
    // Always writable, so the handler reaches both the show and the write.
    bool canWriteSchedule(int) const override { return true; }
    int32_t writeSchedule(int, const ScheduleRecord &) override
    {
        events.push_back("write");
        return ORVL_OK;
    }
    // Reads succeed with an all-zero record, so a successful write never triggers a read-back
    // display.
    bool readSchedule(int, ScheduleRecord &record) override
    {
        record = {};
        return true;
    }
    void showSchedule(int, ScheduleRecord) override { events.push_back("show"); }
    void showUnknown(int) override { events.push_back("unknown"); }
    // One log shared by both roles, which is what makes the order of show and write comparable.
    std::vector<std::string> events;
};

TEST(TamselCommandHandler, ShowsBeforeWriting)
{
    OrderRecorder recorder;
    FakeEdidSender edid;
    // The same object is passed as store and display.
    CommandHandler handler(QStringLiteral("pw"), recorder, recorder, edid);
    handler.handle(composeSlotCommand(QStringLiteral("SLOT1"), SlotValues {}, QStringLiteral("pw")).toUtf8(),
                   QStringLiteral("t"));
    // Anything but show then write, such as write first or a second show, fails.
    EXPECT_EQ(recorder.events, (std::vector<std::string> {"show", "write"}));
}

// An agent without a password would take the digest of the empty text from
// anyone: it refuses every command and says why, each time.
TEST(TamselCommandHandler, EmptyPasswordRefusesEveryCommand)
{
    FakeScheduleStore store;
    FakeScheduleDisplay display;
    FakeEdidSender edid;
    // An empty password; the three commands below are signed with the empty text, unsigned-style
    // and with another password, and none may act.
    CommandHandler handler(QString(), store, display, edid);
    DebugCapture debug;
    handler.handle(composeSlotCommand(QStringLiteral("SLOT2"), SlotValues {}, QString()).toUtf8(), QStringLiteral("t"));
    handler.handle(composeEdidCommand(QString()).toUtf8(), QStringLiteral("t"));
    handler.handle(composeEdidCommand(QStringLiteral("anything")).toUtf8(), QStringLiteral("t"));
    EXPECT_TRUE(store.writes.empty());
    EXPECT_TRUE(display.shown.empty());
    EXPECT_EQ(edid.sequences, 0);
    // One refusal line per command, three in all, not one per run.
    EXPECT_EQ(debug.lines.filter(QStringLiteral("Refused a command: no password is set (Pwd in tamsel.ini)")).size(),
              3);
}

// A write the controller did not take: the window goes back to what it holds.
TEST(TamselCommandHandler, FailedWriteShowsWhatTheControllerHolds)
{
    FakeScheduleStore store;
    // The write fails with a chosen status, and the read-back returns held, which differs from the
    // values sent.
    store.writeWorks = false;
    store.held = ScheduleRecord {1, 2, 3, 4, 3, 5};
    store.writeStatusOnFailure = ORVL_ERR_PROTECTED;
    FakeScheduleDisplay display;
    FakeEdidSender edid;
    CommandHandler handler(QString::fromLatin1(agentPwd), store, display, edid);
    DebugCapture debug;
    const HandledCommand handled = handler.handle(
        slotText("SLOT1", passwordDigest(QString::fromLatin1(agentPwd)), weekdays830to1800), QStringLiteral("t"));
    // The controller's status number is carried into the result text.
    EXPECT_EQ(fleet::resultText(handled.result), QStringLiteral("failed: controller status %1").arg(ORVL_ERR_PROTECTED));
    ASSERT_EQ(display.shown.size(), 2u);
    EXPECT_TRUE(display.shown[0].record == (ScheduleRecord {8, 30, 18, 0, 3, 62}));  // first, as sent
    EXPECT_TRUE(display.shown[1].record == store.held);                              // then, as held
    EXPECT_EQ(debug.lines.filter(QStringLiteral("Writing time slot 1 to the controller failed")).size(), 1);
    // The read-back worked, so the slot is not marked unknown.
    EXPECT_TRUE(display.unknown.empty());
}

// The board gone in the middle of the write: it cannot be read either, so the
// window shows the slot as unknown, neither as sent nor as zeros.
TEST(TamselCommandHandler, FailedWriteOfAControllerThatCannotBeReadShowsTheSlotUnknown)
{
    FakeScheduleStore store;
    store.writeWorks = false;
    // Both the write and the read-back fail, as with a board that has disappeared.
    store.readWorks = false;
    FakeScheduleDisplay display;
    FakeEdidSender edid;
    CommandHandler handler(QString::fromLatin1(agentPwd), store, display, edid);
    DebugCapture debug;
    handler.handle(slotText("SLOT2", passwordDigest(QString::fromLatin1(agentPwd)), weekdays830to1800),
                   QStringLiteral("t"));
    ASSERT_EQ(display.shown.size(), 1u) << "only the values as sent, before the write";
    // Only the slot number is reported as unknown, here 2 for SLOT2.
    EXPECT_EQ(display.unknown, std::vector<int>{2});
    EXPECT_EQ(debug.lines.filter(QStringLiteral("cannot be read; the slot is shown as unknown")).size(), 1);
}

} // namespace
