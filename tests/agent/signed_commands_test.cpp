// Signed commands and desired states on the board's side, over fakes: the
// signature and counter rules, which slots are written, and what is
// remembered. The envelopes are built here from the rules (a PBKDF2 key from
// Qt's digestor, HMAC-SHA256 from Qt over the topic, a newline and the body),
// not by the code under test.
#include "command_handler.h"
#include "command_message.h"
#include "debug_capture.h"
#include "desired_follower.h"
#include "fakes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <gtest/gtest.h>

#include <map>

#include <optional>

namespace {

const QString kPassword = QStringLiteral("s3cret");
const QString kTopic = QStringLiteral("site/board7");
const QString kDesiredTopic = QStringLiteral("site/board7/desired");

const QString kToken = QStringLiteral("site/board7");
// The board's clock in these cases; a command's TIME is judged by it.
const qint64 kNow = 1800000000000;
const qint64 kMinute = 60 * 1000;

// PBKDF2-HMAC-SHA256, 20000 rounds, salted with a label and the topic token.
QByteArray keyOf(const QString &password)
{
    // The cache keeps the 20000-round derivation to once per password, though signedCases and
    // desiredCases build many envelopes with the same key.
    static std::map<QString, QByteArray> keys;
    auto it = keys.find(password);
    if (it == keys.end())
        it = keys.emplace(password, QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                                                        "halden signing key v2\n" + kToken.toUtf8(),
                                                                        20000, 32))
                 .first;
    return it->second;
}

// The counters pointer is only stored, so the caller's counters must outlive the handler. nowMs is
// pinned to kNow, so every TIME window check in the table is deterministic.
SignedCommands signedWith(bool requireSigned, TakenCounters *counters)
{
    SignedCommands s;
    s.requireSigned = requireSigned;
    s.key = keyOf(kPassword);
    s.counters = counters;
    s.nowMs = [] { return kNow; };
    return s;
}

// An envelope as the rules describe it; `tamper` changes the body after signing.
QByteArray envelope(const QString &topic, const QByteArray &body, const QString &password = kPassword,
                    const QByteArray &tamper = QByteArray(), int version = 1)
{
    // The signature always covers the original body, even when `tamper` replaces what is sent. A
    // tampered envelope therefore carries a signature that no longer matches its BODY.
    const QByteArray sig =
        QMessageAuthenticationCode::hash(topic.toUtf8() + '\n' + body, keyOf(password), QCryptographicHash::Sha256)
            .toHex();
    QJsonObject o;
    // Passing a version other than 1 keeps a correct signature, so UnknownEnvelopeVersion is
    // refused for V alone.
    o.insert("V", version);
    // BODY travels as a JSON string holding the body's own JSON text, byte for byte as signed.
    o.insert("BODY", QString::fromUtf8(tamper.isEmpty() ? body : tamper));
    o.insert("SIG", QString::fromLatin1(sig));
    // QJsonObject keeps its keys sorted, so the compact text always starts with {"BODY". The
    // refusal check in the table test relies on that prefix.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray slot1Body(const QByteArray &seq, qint64 sentMs)
{
    // The spacing matters: the one-byte change in signedCases finds the exact text "PWRON_HOUR":
    // 8. The values match kWeekdays: on at 8:30, off at 18:00, day mask 62.
    return "{  \"CMD\": \"SLOT1\",  \"ACTIVE_DAY\": 62,  \"PWRON_ENABLE\": 1,  \"PWRON_HOUR\": 8,  \"PWRON_MINUTE\": 30,"
           "  \"PWROFF_ENABLE\": 1,  \"PWROFF_HOUR\": 18,  \"PWROFF_MINUTE\": 0,  \"SEQ\": "
        + seq + ",  \"TIME\": " + QByteArray::number(sentMs) + " }";
}
// SEQ 500, sent one minute before the board's clock, so it lies inside the ten-minute window.
const QByteArray kSlot1Body = slot1Body("500", kNow - kMinute);
// The record a SLOT1 body from slot1Body must become in the store: on 8:30, off 18:00, day mask
// 62.
const ScheduleRecord kWeekdays{8, 30, 18, 0, 3, 62};

// One row of the table: an incoming payload, the counter state before it, and what must follow.
struct SignedCase {
    const char *name;
    QByteArray payload;
    bool requireSigned;
    int64_t lastSeq;     // taken before
    // Compared with fleet::resultText of the handled result.
    const char *result;
    // When true, exactly one store write is expected, equal to kWeekdays.
    bool writes;
    int64_t seqAfter;    // what the board remembers after
};

std::vector<SignedCase> signedCases()
{
    // Used only to plant a PWD field inside a signed body.
    const QString digest = passwordDigest(kPassword);
    // An unsigned command composed with the password. It is applied only when requireSigned is
    // false, and it never moves the signed SEQ.
    const QByteArray plain = composeSlotCommand(QStringLiteral("SLOT1"), SlotValues{62, true, 8, 30, true, 18, 0},
                                                kPassword)
                                 .toUtf8();
    // Signed over kSlot1Body but sent with the hour 8 turned to 9.
    QByteArray oneByteChanged = kSlot1Body;
    oneByteChanged.replace("\"PWRON_HOUR\": 8", "\"PWRON_HOUR\": 9");
    // SEQ must be strictly above the last taken one. With 499 before, 500 is applied; with 500 or
    // 900 before, it is refused, and the counter keeps its old value.
    return {
        {"Valid", envelope(kTopic, kSlot1Body), false, 0, "applied", true, 500},
        {"ValidUnderRequireSigned", envelope(kTopic, kSlot1Body), true, 499, "applied", true, 500},
        {"WrongKey", envelope(kTopic, kSlot1Body, QStringLiteral("other")), false, 0, "refused: wrong password (signature)", false, 0},
        {"OtherTopic", envelope(QStringLiteral("site/board8"), kSlot1Body), false, 0, "refused: wrong password (signature)", false, 0},
        {"BodyChangedByOneByte", envelope(kTopic, kSlot1Body, kPassword, oneByteChanged), false, 0,
         "refused: wrong password (signature)", false, 0},
        {"UnknownEnvelopeVersion", envelope(kTopic, kSlot1Body, kPassword, {}, 2), false, 0, "refused: wrong password (signature)", false,
         0},
        {"SeqReplayed", envelope(kTopic, kSlot1Body), false, 500, "refused: stale version", false, 500},
        {"SeqBelowTheLast", envelope(kTopic, kSlot1Body), false, 900, "refused: stale version", false, 900},
        {"NoSeq", envelope(kTopic, QByteArray("{  \"CMD\": \"EDID\" }")), false, 0, "refused: stale version", false, 0},
        {"SignedNotACommand", envelope(kTopic, QByteArray("{  \"CMD\": \"SLOT9\",  \"SEQ\": 7 }")), false, 0,
         "refused: not a command", false, 0},
        {"PlainUnderRequireSigned", plain, true, 0, "refused: unsigned", false, 0},
        {"PlainWithoutRequireSigned", plain, false, 0, "applied", true, 0},
        // A signed body carries no digest; one that does gains nothing by it.
        {"DigestInBodyIsNoPassword",
         envelope(kTopic, QByteArray("{  \"CMD\": \"EDID\",  \"PWD\": \"") + digest.toLatin1() + "\" }"), false, 0,
         "refused: stale version", false, 0},
        // Sent within ten minutes of the board's clock, either side.
        {"SentNineMinutesAgo", envelope(kTopic, slot1Body("500", kNow - 9 * kMinute)), false, 0, "applied", true, 500},
        {"SentNineMinutesAhead", envelope(kTopic, slot1Body("500", kNow + 9 * kMinute)), false, 0, "applied", true, 500},
        // A copy kept and replayed to a board that missed the original.
        {"ReplayedElevenMinutesLater", envelope(kTopic, slot1Body("500", kNow - 11 * kMinute)), false, 0,
         "refused: stale", false, 0},
        {"NoTime",
         envelope(kTopic, QByteArray("{  \"CMD\": \"SLOT1\",  \"ACTIVE_DAY\": 62,  \"SEQ\": 500 }")), false, 0,
         "refused: stale", false, 0},
        {"SenderClockElevenMinutesAhead", envelope(kTopic, slot1Body("500", kNow + 11 * kMinute)), false, 0,
         "refused: clock", false, 0},
        // 2^53 reads as a double, where 2^53 + 1 would too: no board takes it.
        {"SeqOf2To53", envelope(kTopic, slot1Body("9007199254740992", kNow)), false, 0, "refused: stale version", false,
         0},
        {"SeqOf2To53Less1", envelope(kTopic, slot1Body("9007199254740991", kNow)), false, 0, "applied", true,
         9007199254740991},
    };
}

class SignedCommandTable : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedCommandTable, OnlyTheKeysFreshCommandsAct)
{
    const SignedCase &c = GetParam();
    FakeScheduleStore store;
    FakeScheduleDisplay display;
    FakeEdidSender edid;
    CountersOfThisRun counters;
    // Preloads the SEQ the board is taken to have accepted earlier.
    counters.setLastSignedSeq(c.lastSeq);
    CommandHandler handler(kPassword, store, display, edid, signedWith(c.requireSigned, &counters));
    // Created before handle() so that the refusal line is captured.
    DebugCapture said;
    const HandledCommand handled = handler.handle(c.payload, kTopic);
    EXPECT_EQ(fleet::resultText(handled.result).toStdString(), c.result);
    // Every refusal of a signed command is one line at the board, with why.
    const bool signedRefusal = c.payload.startsWith("{\"BODY\"") && std::string(c.result).rfind("refused", 0) == 0;
    // Counts lines that name the topic and the exact result. Plain commands and applied ones must
    // log none of them, and signed refusals exactly one.
    EXPECT_EQ(said.lines.filter(QStringLiteral("Refused a signed command on site/board7 (") + c.result + "):").size(),
              signedRefusal ? 1 : 0)
        << said.lines.join('\n').toStdString();
    EXPECT_EQ(!store.writes.empty(), c.writes);
    if (c.writes) {
        ASSERT_EQ(store.writes.size(), 1u);
        EXPECT_TRUE(store.writes[0].record == kWeekdays);
    }
    // On every refusal seqAfter equals lastSeq. PlainWithoutRequireSigned is applied yet leaves 0.
    EXPECT_EQ(counters.lastSignedSeq(), c.seqAfter);
}

INSTANTIATE_TEST_SUITE_P(Envelopes, SignedCommandTable, ::testing::ValuesIn(signedCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The SEQ is kept once the slot is written: a run killed between the two
// takes the command again, never keeps a SEQ whose slot was not written.
TEST(SignedCommands, SeqIsSavedAfterTheWrite)
{
    // Records how many store writes had happened at the moment the SEQ is saved. 99 stays there if
    // it is never saved.
    struct WatchingCounters : CountersOfThisRun {
        const FakeScheduleStore *store = nullptr;
        size_t writesWhenSaved = 99;
        void setLastSignedSeq(int64_t seq) override
        {
            // Dereferences store, so store must be set (as it is below) before handle() runs.
            writesWhenSaved = store->writes.size();
            CountersOfThisRun::setLastSignedSeq(seq);
        }
    };
    FakeScheduleStore store;
    FakeScheduleDisplay display;
    FakeEdidSender edid;
    WatchingCounters counters;
    counters.store = &store;
    CommandHandler handler(kPassword, store, display, edid, signedWith(false, &counters));
    EXPECT_EQ(fleet::resultText(handler.handle(envelope(kTopic, kSlot1Body), kTopic).result), "applied");
    // 1 means the slot write came before the SEQ was kept.
    EXPECT_EQ(counters.writesWhenSaved, 1u);
    EXPECT_EQ(counters.lastSignedSeq(), 500);
}

TEST(SignedCommands, WithoutAPasswordNothingIsTaken)
{
    FakeScheduleStore store;
    FakeScheduleDisplay display;
    FakeEdidSender edid;
    // Built without SignedCommands and with an empty password. The envelope is signed with a key
    // from that same empty password and is still refused.
    CommandHandler handler(QString(), store, display, edid);
    EXPECT_EQ(fleet::resultText(handler.handle(envelope(kTopic, kSlot1Body, QString()), kTopic).result),
              "refused: no password set");
    EXPECT_TRUE(store.writes.empty());
}

// What an agent of today makes of an envelope: no command name, nothing done.
TEST(SignedCommands, TodaysReaderRefusesAnEnvelopeCleanly)
{
    const QByteArray sealed = envelope(kTopic, kSlot1Body);
    // An envelope's top-level keys are only V, BODY and SIG. A reader of plain commands finds no
    // CMD or PWD (empty text) and reads ACTIVE_DAY as 0.
    const CommandReader reader(sealed);
    ASSERT_TRUE(reader.parsed());
    EXPECT_EQ(reader.text("CMD"), QString());
    EXPECT_EQ(reader.text("PWD"), QString());
    EXPECT_EQ(reader.number("ACTIVE_DAY"), 0);
}

// --- desired states ------------------------------------------------------

QByteArray desiredBody(int64_t version, const char *slotFields)
{
    // slotFields must end in a comma, since VERSION follows directly. An empty string gives
    // {"VERSION":n}.
    return QByteArray("{") + slotFields + "\"VERSION\":" + QByteArray::number(qint64(version)) + "}";
}

// SLOT2 turns on at 10:00 with power-off disabled and day mask 65, which is kWeekend. Both entries
// end in the comma desiredBody needs.
const char kBothSlots[] =
    "\"SLOT1\":{\"ACTIVE_DAY\":62,\"PWROFF_ENABLE\":1,\"PWROFF_HOUR\":18,\"PWROFF_MINUTE\":0,\"PWRON_ENABLE\":1,"
    "\"PWRON_HOUR\":8,\"PWRON_MINUTE\":30},"
    "\"SLOT2\":{\"ACTIVE_DAY\":65,\"PWROFF_ENABLE\":0,\"PWROFF_HOUR\":0,\"PWROFF_MINUTE\":0,\"PWRON_ENABLE\":1,"
    "\"PWRON_HOUR\":10,\"PWRON_MINUTE\":0},";
const ScheduleRecord kWeekend{10, 0, 0, 0, 1, 65};

// One row: a payload on the desired topic, the store's held slots and the remembered version
// before it, and the writes and version after it.
struct DesiredCase {
    const char *name;
    QByteArray payload;
    int64_t appliedBefore;
    std::map<int, ScheduleRecord> heldBefore;
    std::optional<const char *> result; // none: nothing happens at all
    // Slots in the order written. They are checked against kWeekdays for slot 1 and kWeekend for
    // slot 2.
    std::vector<int> writtenSlots;
    int64_t appliedAfter;
    // False makes the fake store fail its writes. Rows that omit it get working writes.
    bool writeWorks = true;
};

std::vector<DesiredCase> desiredCases()
{
    const QByteArray v10 = envelope(kDesiredTopic, desiredBody(10, kBothSlots));
    // The rows show four things. A held slot equal to the wanted one is not written, and the
    // version is still recorded even with no writes. An equal version gives no result at all,
    // while a lower one is refused. Missing PWROFF fields in SLOT2 yield the same record as
    // kWeekend's zeros. After a failed write to slot 1, slot 2 is not tried and the version stays
    // 0.
    return {
        {"AppliesBothSlots", v10, 0, {}, "applied", {1, 2}, 10},
        {"WritesOnlyWhatDiffers", v10, 0, {{1, kWeekdays}}, "applied", {2}, 10},
        {"NothingToWriteStillApplied", v10, 3, {{1, kWeekdays}, {2, kWeekend}}, "applied", {}, 10},
        {"SameVersionAgainChangesNothing", v10, 10, {}, std::nullopt, {}, 10},
        {"OldStateReplayedAfterANewer", v10, 11, {}, "refused: stale version", {}, 11},
        {"StateFileDeletedTheLatestApplies", v10, 0, {{1, kWeekdays}, {2, kWeekend}}, "applied", {}, 10},
        {"AbsentSlotIsLeftAsItIs",
         envelope(kDesiredTopic, desiredBody(12, "\"SLOT2\":{\"ACTIVE_DAY\":65,\"PWRON_ENABLE\":1,\"PWRON_HOUR\":10},")),
         0, {}, "applied", {2}, 12},
        {"WrongKey", envelope(kDesiredTopic, desiredBody(10, kBothSlots), QStringLiteral("other")), 0, {},
         "refused: wrong password (signature)", {}, 0},
        {"SignedForTheCommandTopic", envelope(kTopic, desiredBody(10, kBothSlots)), 0, {}, "refused: wrong password (signature)", {}, 0},
        {"NotAnEnvelope", desiredBody(10, kBothSlots), 0, {}, "refused: wrong password (signature)", {}, 0},
        {"ClearedByAnEmptyPayload", QByteArray(), 5, {}, std::nullopt, {}, 5},
        {"NoVersion", envelope(kDesiredTopic, QByteArray("{\"SLOT1\":{}}")), 0, {}, "refused: not a command", {}, 0},
        {"FailedWriteIsNotRemembered", v10, 0, {}, "failed: controller status 5", {1}, 0, false},
        {"VersionOf2To53", envelope(kDesiredTopic, desiredBody(9007199254740992, kBothSlots)), 0, {},
         "refused: not a command", {}, 0},
    };
}

class DesiredTable : public ::testing::TestWithParam<DesiredCase> {};

TEST_P(DesiredTable, AppliesOnlyFreshSignedStatesAndOnlyWhatDiffers)
{
    const DesiredCase &c = GetParam();
    FakeScheduleStore store;
    // Seeds what the controller already holds, so that only differing slots are written.
    store.heldBySlot = c.heldBefore;
    store.writeWorks = c.writeWorks;
    FakeScheduleDisplay display;
    CountersOfThisRun counters;
    // Only the version is set; the second value is left empty.
    counters.setAppliedDesired(c.appliedBefore, std::string());
    // The follower derives its topic from the token. The next line checks that it is
    // kDesiredTopic.
    DesiredFollower follower(QStringLiteral("site/board7"), keyOf(kPassword), store, display, counters);
    ASSERT_EQ(follower.topic(), kDesiredTopic);
    const std::optional<HandledCommand> handled = follower.receive(c.payload);
    // std::nullopt rows expect no HandledCommand at all, not a refusal.
    ASSERT_EQ(handled.has_value(), c.result.has_value());
    if (handled) {
        EXPECT_EQ(fleet::resultText(handled->result).toStdString(), *c.result);
        EXPECT_EQ(handled->cmd, "DESIRED");
    }
    std::vector<int> written;
    for (const ScheduleWrite &w : store.writes)
        written.push_back(w.slot);
    EXPECT_EQ(written, c.writtenSlots);
    for (const ScheduleWrite &w : store.writes)
        EXPECT_TRUE(w.record == (w.slot == 1 ? kWeekdays : kWeekend)) << w.slot;
    EXPECT_EQ(counters.appliedDesiredVersion(), c.appliedAfter);
}

INSTANTIATE_TEST_SUITE_P(DesiredStates, DesiredTable, ::testing::ValuesIn(desiredCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A state under the VERSION applied but asking for other slots is no state
// the board took: refused and said, not passed over in silence.
TEST(DesiredStates, AVersionReusedWithOtherContentIsRefused)
{
    FakeScheduleStore store;
    FakeScheduleDisplay display;
    CountersOfThisRun counters;
    DesiredFollower follower(kToken, keyOf(kPassword), store, display, counters);
    const QByteArray v10 = envelope(kDesiredTopic, desiredBody(10, kBothSlots));
    // The first receive writes both slots, so two store writes exist after it.
    ASSERT_EQ(fleet::resultText(follower.receive(v10)->result), "applied");
    // The same envelope again produces nothing.
    EXPECT_FALSE(follower.receive(v10).has_value());
    // Version 10 again, but only SLOT1 with other values. It must be refused without writing, so
    // the counts stay at 2 writes and version 10.
    const std::optional<HandledCommand> reused = follower.receive(
        envelope(kDesiredTopic, desiredBody(10, "\"SLOT1\":{\"ACTIVE_DAY\":1,\"PWRON_ENABLE\":1,\"PWRON_HOUR\":7},")));
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(fleet::resultText(reused->result), "refused: version reused");
    EXPECT_EQ(store.writes.size(), 2u);
    EXPECT_EQ(counters.appliedDesiredVersion(), 10);
}

} // namespace
