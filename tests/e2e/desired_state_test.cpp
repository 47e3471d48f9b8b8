// Boards that are off catch up, and signed commands cannot be sent twice:
// real agents on simulated boards, brimlet-send publishing desired states and
// signed commands, what each board holds read back with orvelctl, and the
// boards' states read with brimlet-send status.
#include "board_state.h"
#include "command_message.h"
#include "fleet_board.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "desired_state.h"
#include "signed_envelope.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace halden::test;

const char kPassword[] = "desired-pw";
const ScheduleRecord kMonToFri0715{7, 15, 19, 45, 3, 62};

class DesiredState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.running());
        writeFile(secrets.file("pw"), std::string(kPassword) + "\n");
    }

    ProgramResult send(std::vector<std::string> args)
    {
        args.insert(args.begin(), HALDEN_BIN_DIR "/brimlet-send");
        args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(broker.port())});
        // status too: only states that verify say "in sync".
        args.insert(args.end(), {"--password-file", secrets.file("pw")});
        return runProgram(args, {}, 60000);
    }

    // brimlet-send status --json: board -> its line.
    std::map<std::string, QJsonObject> status(const std::vector<std::string> &topics)
    {
        std::vector<std::string> args{"status", "--json"};
        for (const std::string &t : topics)
            args.insert(args.end(), {"--topic", t});
        const ProgramResult r = send(args);
        std::map<std::string, QJsonObject> out;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            out[o.value("BOARD").toString().toStdString()] = o;
        }
        return out;
    }

    // The RESULT of the last command the board reports.
    QString lastResult(const std::string &topic, const std::string &board)
    {
        return status({topic})[board].value("LAST").toObject().value("RESULT").toString();
    }

    bool waitForSync(const std::string &topic, const std::string &board, const QString &sync, int timeoutMs = 30000)
    {
        return waitFor([&] { return status({topic})[board].value("SYNC").toString() == sync; }, timeoutMs);
    }

    MosquittoBroker broker;
    TempDir secrets{"desired-secrets"};
};

// A board that was off when the desired state was published takes it when it
// starts, and says so; one that holds it already writes nothing.
TEST_F(DesiredState, ABoardThatWasOffCatchesUpAndReportsIt)
{
    FleetBoard on("on", "site/on", kPassword, broker, "ReportState=1\nBoardName=on\n");
    FleetBoard off("off", "site/off", kPassword, broker, "FollowDesired=1\nReportState=1\nBoardName=off\n");
    ASSERT_TRUE(on.sim.start() && off.sim.start());
    ASSERT_TRUE(on.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/on"}).count("on") == 1; }, 30000)) << broker.logText();

    const ProgramResult sent = send({"slot1", "--desired", "--days", "mon-fri", "--on", "07:15", "--off", "19:45",
                                     "--topic", "site/on", "--topic", "site/off", "--confirm"});
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("on\tsite/on\tapplied"), std::string::npos) << sent.out;
    ASSERT_TRUE(on.held(3));
    EXPECT_TRUE(sameRecord(*on.held(3), kMonToFri0715));

    // The board that was off: nothing yet; started, it catches up.
    ASSERT_TRUE(off.held(3));
    EXPECT_FALSE(sameRecord(*off.held(3), kMonToFri0715));
    ASSERT_TRUE(off.startAgent());
    ASSERT_TRUE(waitForSync("site/off", "off", "in sync")) << off.agent->errText();
    EXPECT_TRUE(sameRecord(*off.held(3), kMonToFri0715));
    const QJsonObject last = status({"site/off"})["off"].value("LAST").toObject();
    EXPECT_EQ(last.value("CMD").toString(), "DESIRED");
    EXPECT_EQ(last.value("RESULT").toString(), "applied");
    EXPECT_GT(last.value("VERSION").toDouble(), 0);

    // Its state file gone, the agent restarts: the retained state applies
    // again, and, the board holding it already, nothing is written.
    off.agent->stop();
    const size_t writes = off.writesTraced();
    ASSERT_EQ(::unlink(off.work.file("tamsel.state").c_str()), 0);
    ASSERT_TRUE(off.startAgent());
    ASSERT_TRUE(waitForSync("site/off", "off", "in sync")) << off.agent->errText();
    EXPECT_EQ(off.writesTraced(), writes) << "a state the board holds is not written again";
}

// Refusals at the board, with the board's own read-back as the judge.
TEST_F(DesiredState, SignaturesAndVersionsAreCheckedAtTheBoard)
{
    FleetBoard b("b", "site/b", kPassword, broker, "ReportState=1\nBoardName=b\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/b"}).count("b") == 1; }, 30000));
    MosquittoSubscriber desired(broker, "site/b/desired", 1);
    ASSERT_TRUE(desired.ready());
    ASSERT_TRUE(send({"slot2", "--desired", "--on", "06:00", "--topic", "site/b", "--confirm"}).exitCode == 0);
    ASSERT_TRUE(desired.waitForMessages(1, 5000));
    const std::string first = desired.messages().back().payload;
    ASSERT_EQ(send({"slot2", "--desired", "--on", "06:30", "--topic", "site/b", "--confirm"}).exitCode, 0);
    const std::optional<ScheduleRecord> newer = b.held(4);
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->onMinute, 30);

    struct Case {
        const char *name;
        std::string topic, payload;
        bool retain;
        const char *result; // nullptr: nothing said
    };
    const QByteArray otherKey = fleet::signingKey(QStringLiteral("not-the-password"), QStringLiteral("site/b"));
    const std::string forged =
        fleet::sealEnvelope("site/b/desired", "{\"SLOT2\":{\"PWRON_HOUR\":1},\"VERSION\":99999999999999}", otherKey)
            .toStdString();
    const Case cases[] = {
        {"an older desired state replayed", "site/b/desired", first, true, "refused: stale version"},
        {"signed with another key", "site/b/desired", forged, true, "refused: wrong password (signature)"},
        {"cleared by an empty payload", "site/b/desired", "", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t writes = b.writesTraced();
        ASSERT_TRUE(mosquittoPublish(broker.port(), c.topic, c.payload, 1, c.retain));
        if (c.result)
            EXPECT_TRUE(waitFor([&] { return lastResult("site/b", "b") == c.result; }, 10000))
                << lastResult("site/b", "b").toStdString();
        else
            EXPECT_TRUE(b.agent->waitForErr("was cleared; the board keeps what it holds", 1, 10000));
        EXPECT_EQ(b.writesTraced(), writes);
        const std::optional<ScheduleRecord> now = b.held(4);
        ASSERT_TRUE(now);
        EXPECT_TRUE(sameRecord(*now, *newer));
    }
}

// A desired state built on one that another password signed is not sent.
TEST_F(DesiredState, ARetainedStateThatDoesNotVerifyIsNotBuiltOn)
{
    const std::string forged =
        fleet::sealEnvelope("site/c/desired", "{\"VERSION\":5}", fleet::signingKey(QStringLiteral("x"), QStringLiteral("site/c"))).toStdString();
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/c/desired", forged, 1, true));
    const ProgramResult r = send({"slot1", "--desired", "--on", "08:00", "--topic", "site/c"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("does not verify"), std::string::npos) << r.err;
}

// RequireSigned: plain commands are refused, a signed one acts once.
TEST_F(DesiredState, SignedCommandsActOnceAndPlainOnesAreRefusedWhereRequired)
{
    FleetBoard b("s", "site/s", kPassword, broker, "ReportState=1\nBoardName=s\nRequireSigned=1\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/s"}).count("s") == 1; }, 30000));
    MosquittoSubscriber commands(broker, "site/s", 0);
    ASSERT_TRUE(commands.ready());

    ProgramResult r = send({"slot1", "--on", "05:05", "--topic", "site/s", "--confirm"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("s\tsite/s\trefused: unsigned"), std::string::npos) << r.out;

    r = send({"slot1", "--signed", "--on", "05:05", "--topic", "site/s", "--confirm"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("s\tsite/s\tapplied"), std::string::npos) << r.out;
    ASSERT_TRUE(b.held(3));
    EXPECT_EQ(b.held(3)->onMinute, 5);
    ASSERT_TRUE(commands.waitForMessages(2, 5000));
    const std::string signedOne = commands.messages().back().payload;
    EXPECT_EQ(signedOne.find(passwordDigest(QString::fromLatin1(kPassword)).toStdString()), std::string::npos)
        << "no digest on the wire";

    // The same envelope again, as someone who saw it would send it.
    const size_t writes = b.writesTraced();
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/s", signedOne));
    EXPECT_TRUE(waitFor([&] { return lastResult("site/s", "s") == "refused: stale version"; }, 10000));
    EXPECT_EQ(b.writesTraced(), writes);
    // The counter outlives the agent.
    b.agent->stop();
    ASSERT_TRUE(b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/s"})["s"].value("ONLINE").toBool(); }, 30000));
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/s", signedOne));
    EXPECT_TRUE(waitFor([&] { return lastResult("site/s", "s") == "refused: stale version"; }, 10000));
    EXPECT_EQ(b.writesTraced(), writes);
}

// Killed between the controller write and the save of its VERSION, the agent
// applies the same state again when it is back: the board already holds it,
// so nothing is written, and the state ends in sync.
TEST_F(DesiredState, KilledBetweenTheWriteAndTheSaveEndsInSync)
{
    FleetBoard b("k", "site/k", kPassword, broker, "ReportState=1\nBoardName=k\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/k"}).count("k") == 1; }, 30000));
    const size_t before = b.writesTraced();
    ASSERT_EQ(send({"slot1", "--desired", "--days", "mon-fri", "--on", "07:15", "--off", "19:45", "--topic", "site/k"})
                  .exitCode,
              0);
    // The sixth register written: the library still pauses twice before it
    // returns and the VERSION is saved.
    ASSERT_TRUE(waitFor([&] { return b.writesTraced() >= before + 6; }, 10000, 1));
    ::kill(b.agent->pid(), SIGKILL);
    b.agent->waitExit(5000);
    const std::string saved = readFile(b.work.file("tamsel.state"));
    std::cout << "state file after the kill: " << saved;
    EXPECT_TRUE(b.held(3) && sameRecord(*b.held(3), kMonToFri0715));

    ASSERT_TRUE(b.startAgent());
    ASSERT_TRUE(waitForSync("site/k", "k", "in sync")) << b.agent->errText();
    EXPECT_EQ(b.writesTraced(), before + 6) << "the board held it: nothing written again";
    EXPECT_TRUE(sameRecord(*b.held(3), kMonToFri0715));
}

// The password and the key derived from it are in no file but tamsel.ini, no
// diagnostic line, no state or desired state, no broker log line.
TEST_F(DesiredState, NoPasswordOrKeyAnywhere)
{
    FleetBoard b("p", "site/p", kPassword, broker, "ReportState=1\nBoardName=p\nRequireSigned=1\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/p"}).count("p") == 1; }, 30000));
    ASSERT_EQ(send({"slot2", "--desired", "--on", "05:00", "--topic", "site/p", "--confirm"}).exitCode, 0);
    const ProgramResult signedEdid = send({"edid", "--signed", "--topic", "site/p", "--confirm"});
    b.agent->stop();

    const std::string key = fleet::signingKey(QString::fromLatin1(kPassword), QStringLiteral("site/p")).toHex().toStdString();
    const std::string digest = passwordDigest(QString::fromLatin1(kPassword)).toStdString();
    auto expectClean = [&](const std::string &what, const std::string &text) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << what;
        EXPECT_EQ(text.find(key), std::string::npos) << what;
        EXPECT_EQ(text.find(digest), std::string::npos) << what;
    };
    for (const char *file : {"tamsel.state", "tamsel.err", "tamsel.out", "board.trace"})
        expectClean(file, readFile(b.work.file(file)));
    expectClean("brimlet-send's output", signedEdid.out + signedEdid.err);
    expectClean("the broker's log", broker.logText());
    MosquittoSubscriber retained(broker, "site/#", 1);
    ASSERT_TRUE(retained.ready() && retained.waitForMessages(2, 5000));
    for (const MqttReceived &m : retained.messages())
        expectClean(m.topic, m.payload);
}

// --- someone who can read and publish on the broker, without the password ---

// A state anyone published, claiming counters at 2^53, steers no sender: the
// next desired state and signed command land as usual, and the one after too.
TEST_F(DesiredState, ForgedCountersInAnUnsignedStateSteerNoSender)
{
    FleetBoard b("f", "site/f", kPassword, broker, "FollowDesired=1\nReportState=1\nBoardName=f\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/f"}).count("f") == 1; }, 30000));
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/f/state/ghost",
                                 "{\"BOARD\":\"ghost\",\"ONLINE\":true,\"HOST\":\"x\",\"BOOT\":1,"
                                 "\"SIGNED_SEQ\":9007199254740992,\"DESIRED_VERSION\":9007199254740992}",
                                 1, true));
    for (const char *on : {"07:00", "07:30"}) {
        SCOPED_TRACE(on);
        const ProgramResult d = send({"slot1", "--desired", "--on", on, "--topic", "site/f", "--confirm", "--expect", "f"});
        EXPECT_EQ(d.exitCode, 3) << d.out << d.err << " (the ghost's state is no board's word)";
        EXPECT_NE(d.out.find("f\tsite/f\tapplied"), std::string::npos) << d.out;
        EXPECT_NE(d.out.find("ghost\tsite/f\tunverified state: not signed"), std::string::npos) << d.out;
        const ProgramResult c = send({"slot2", "--signed", "--on", on, "--topic", "site/f", "--confirm", "--expect", "f"});
        EXPECT_NE(c.out.find("f\tsite/f\tapplied"), std::string::npos) << c.out << c.err;
    }
    ASSERT_TRUE(b.held(3) && b.held(4));
    EXPECT_EQ(b.held(3)->onMinute, 30);
    EXPECT_EQ(b.held(4)->onMinute, 30);
    // status with the password: the board in sync, the ghost unverified.
    const std::map<std::string, QJsonObject> seen = status({"site/f"});
    EXPECT_EQ(seen.at("f").value("SYNC").toString(), "in sync");
    EXPECT_EQ(seen.at("ghost").value("VERIFIED").toBool(true), false);
}

// A board whose state file was put back to an older copy, or deleted, takes
// its floor from its own last reported state: a captured signed command
// replayed to it is refused, and it says why.
TEST_F(DesiredState, AStateFilePutBackOrDeletedLetsNoCommandInTwice)
{
    FleetBoard b("r", "site/r", kPassword, broker, "ReportState=1\nBoardName=r\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/r"}).count("r") == 1; }, 30000));
    MosquittoSubscriber capture(broker, "site/r", 0);
    ASSERT_TRUE(capture.ready());
    ASSERT_EQ(send({"slot1", "--signed", "--on", "07:00", "--topic", "site/r", "--confirm"}).exitCode, 0);
    const std::string oldFile = readFile(b.work.file("tamsel.state"));
    ASSERT_EQ(send({"slot1", "--signed", "--on", "08:00", "--topic", "site/r", "--confirm"}).exitCode, 0);
    ASSERT_TRUE(capture.waitForMessages(2, 5000));
    const std::vector<MqttReceived> sent = capture.messages();

    struct Case {
        const char *name;
        bool deleteFile; // else: the older copy is put back
        const char *said;
    };
    for (const Case &c : {Case{"put back", false, "ahead of its state file"}, Case{"deleted", true, "is missing"}}) {
        SCOPED_TRACE(c.name);
        // The board's own last state, as its Quit leaves it (signed, with its
        // counters); a kill leaves the will of its connection instead.
        MosquittoSubscriber own(broker, "site/r/state/r", 1);
        ASSERT_TRUE(own.ready() && own.waitForMessages(1, 5000));
        const std::string last = own.messages().back().payload;
        b.agent->stop();
        ASSERT_TRUE(mosquittoPublish(broker.port(), "site/r/state/r", last, 1, true));
        if (c.deleteFile)
            ASSERT_EQ(::unlink(b.work.file("tamsel.state").c_str()), 0);
        else
            writeFile(b.work.file("tamsel.state"), oldFile);
        ASSERT_TRUE(b.startAgent());
        ASSERT_TRUE(b.agent->waitForErr(c.said, 1, 15000)) << b.agent->errText();
        ASSERT_TRUE(waitFor([&] { return status({"site/r"})["r"].value("ONLINE").toBool(); }, 15000));
        for (const MqttReceived &m : sent) {
            const size_t writes = b.writesTraced();
            ASSERT_TRUE(mosquittoPublish(broker.port(), "site/r", m.payload, 0, false));
            EXPECT_TRUE(waitFor([&] { return lastResult("site/r", "r") == "refused: stale version"; }, 10000))
                << lastResult("site/r", "r").toStdString() << b.agent->errText();
            EXPECT_EQ(b.writesTraced(), writes);
        }
        EXPECT_TRUE(b.agent->waitForErr("Refused a signed command on site/r", 1, 5000)) << b.agent->errText();
        ASSERT_TRUE(b.held(3));
        EXPECT_EQ(b.held(3)->onHour, 8);
    }
}

// An older signed desired state put back as the retained message: the board
// refuses it, and the next --desired is not built on it (no slot rolled back).
TEST_F(DesiredState, AnOlderDesiredStatePutBackIsNotBuiltOn)
{
    FleetBoard b("o", "site/o", kPassword, broker, "FollowDesired=1\nReportState=1\nBoardName=o\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/o"}).count("o") == 1; }, 30000));
    ASSERT_EQ(send({"slot1", "--desired", "--on", "07:00", "--topic", "site/o", "--confirm"}).exitCode, 0);
    MosquittoSubscriber retained(broker, "site/o/desired", 1);
    ASSERT_TRUE(retained.ready() && retained.waitForMessages(1, 5000));
    const std::string older = retained.messages().front().payload;
    ASSERT_EQ(send({"slot1", "--desired", "--on", "08:00", "--topic", "site/o", "--confirm"}).exitCode, 0);

    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/o/desired", older, 1, true));
    EXPECT_TRUE(waitFor([&] { return lastResult("site/o", "o") == "refused: stale version"; }, 10000));
    const ProgramResult next = send({"slot2", "--desired", "--on", "06:00", "--topic", "site/o", "--confirm"});
    EXPECT_EQ(next.exitCode, 5) << next.out << next.err;
    EXPECT_NE(next.err.find("is older than VERSION"), std::string::npos) << next.err;
    ASSERT_TRUE(b.held(3));
    EXPECT_EQ(b.held(3)->onHour, 8) << "slot 1 is not rolled back";
    const ProgramResult table = send({"status", "--wide", "--topic", "site/o"});
    EXPECT_NE(table.out.find("site/o/desired: the desired state (VERSION"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("desired state older"), std::string::npos) << table.out;
}

// Someone with read and publish rights and no password answers every command
// with "applied" for two boards that do not run: nothing is confirmed.
TEST_F(DesiredState, AForgedConfirmationConfirmsNothing)
{
    MosquittoSubscriber commands(broker, "site/x", 0);
    ASSERT_TRUE(commands.ready());
    std::atomic<bool> done{false};
    std::thread forger([&] {
        while (!done && !commands.waitForMessages(1, 100)) {
        }
        if (done)
            return;
        const QString id = fleet::commandId(QByteArray::fromStdString(commands.messages().front().payload));
        for (const char *name : {"x1", "x2"}) {
            fleet::BoardState s;
            s.board = QString::fromLatin1(name);
            s.online = true;
            s.host = QStringLiteral("h");
            s.boot = 1;
            s.hasLast = true;
            s.last = {QStringLiteral("SLOT1"), id, 99, QStringLiteral("2026-12-13T10:00:00Z"), QStringLiteral("applied")};
            mosquittoPublish(broker.port(), std::string("site/x/state/") + name, fleet::stateText(s).toStdString(), 1,
                             true);
        }
    });
    const ProgramResult r =
        send({"slot1", "--on", "07:00", "--topic", "site/x", "--confirm", "--expect", "x1", "--expect", "x2", "--wait", "5"});
    done = true;
    forger.join();
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(r.out.find("applied"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x1\tsite/x\tunverified state: not signed"), std::string::npos) << r.out;
}

// A board that refused counts, whatever else was said of it: an offline state
// someone else published under its name hides nothing.
TEST_F(DesiredState, AForgedOfflineStateHidesNoRefusal)
{
    FleetBoard b("q", "site/q", kPassword, broker, "ReportState=1\nBoardName=q\nRequireSigned=1\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/q"}).count("q") == 1; }, 30000));
    const std::string host = status({"site/q"})["q"].value("HOST").toString().toStdString();
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/q/state/q",
                                 "{\"BOARD\":\"q\",\"ONLINE\":false,\"HOST\":\"" + host
                                     + "\",\"BOOT\":99,\"AT\":null,\"LOST\":false}",
                                 1, true));
    const ProgramResult r = send({"slot1", "--on", "07:00", "--topic", "site/q", "--confirm"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("q\tsite/q\trefused: unsigned"), std::string::npos) << r.out << r.err;
    // The board says its own state again over the forged one.
    EXPECT_TRUE(waitFor([&] { return status({"site/q"})["q"].value("VERIFIED").toBool(); }, 10000));
}

// What a board (or anyone) puts in a state reaches the operator's terminal
// without a control of any class, an override or a 15 KB cell; --json keeps
// the text for a JSON reader, escaped.
TEST_F(DesiredState, BoardTextIsMadeSafeForTheTerminal)
{
    const QString name = QStringLiteral("evil") + QChar(0x202e) + QStringLiteral("x");
    fleet::BoardState s;
    s.board = name;
    s.online = true;
    s.host = QStringLiteral("h");
    s.boot = 1;
    s.since = QStringLiteral("2026-12-13T10:00:00Z");
    s.hasLast = true;
    s.last = {QStringLiteral("SLOT1"), QStringLiteral("id"), 1, QStringLiteral("2026-12-13T10:00:00Z"),
              QStringLiteral("x\x7f") + QChar(0x9b) + QStringLiteral("2J\x1b[31m") + QString(15000, QLatin1Char('A'))};
    ASSERT_TRUE(mosquittoPublish(broker.port(), ("site/t/state/" + name).toStdString(),
                                 fleet::stateText(s).toStdString(), 1, true));
    for (const char *format : {"table", "json"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args{"status", "--topic", "site/t"};
        if (std::string(format) == "json")
            args.push_back("--json");
        const ProgramResult r = send(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const QString out = QString::fromUtf8(r.out.c_str());
        ASSERT_FALSE(out.isEmpty());
        for (const QChar c : out)
            EXPECT_TRUE(c == QLatin1Char('\n') || (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format))
                << "U+" << std::hex << c.unicode();
        if (std::string(format) == "table") {
            for (const QString &line : out.split(QLatin1Char('\n')))
                EXPECT_LT(line.size(), 1000) << line.left(200).toStdString();
        } else {
            // A JSON reader gets the text as the board sent it.
            const QJsonObject o = QJsonDocument::fromJson(out.section(QLatin1Char('\n'), 0, 0).toUtf8()).object();
            EXPECT_EQ(o.value("BOARD").toString(), name);
            EXPECT_EQ(o.value("LAST").toObject().value("RESULT").toString(), s.last.result);
        }
    }
}

// Two operators at once, three rounds of slot1 --desired and slot2 --desired
// started together: a change is either in the state the broker keeps or its
// sender said it is not (exit 6, naming the state that won); the two never
// make one VERSION; and the board ends holding what is kept, "in sync".
TEST_F(DesiredState, TwoOperatorsAtOnceLoseNoChangeWithoutAWord)
{
    FleetBoard b("w", "site/w", kPassword, broker, "FollowDesired=1\nReportState=1\nBoardName=w\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/w"}).count("w") == 1; }, 30000));
    const QByteArray key = fleet::signingKey(QString::fromLatin1(kPassword), QStringLiteral("site/w"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const std::string on1 = "07:0" + std::to_string(round), on2 = "06:1" + std::to_string(round);
        ProgramResult r1, r2;
        std::thread one([&] { r1 = send({"slot1", "--desired", "--on", on1, "--topic", "site/w"}); });
        std::thread two([&] { r2 = send({"slot2", "--desired", "--on", on2, "--topic", "site/w"}); });
        one.join();
        two.join();
        ASSERT_TRUE(r1.exitCode == 0 || r1.exitCode == 6) << r1.err;
        ASSERT_TRUE(r2.exitCode == 0 || r2.exitCode == 6) << r2.err;
        for (const ProgramResult *r : {&r1, &r2}) {
            if (r->exitCode == 6) {
                EXPECT_NE(r->err.find("conflict: another desired state (VERSION "), std::string::npos) << r->err;
            }
        }

        MosquittoSubscriber kept(broker, "site/w/desired", 1);
        ASSERT_TRUE(kept.ready() && kept.waitForMessages(1, 5000));
        QByteArray body;
        ASSERT_EQ(fleet::openEnvelope(QStringLiteral("site/w/desired"),
                                      QByteArray::fromStdString(kept.messages().front().payload), key, body),
                  fleet::EnvelopeCheck::Valid);
        fleet::DesiredState state;
        ASSERT_TRUE(fleet::readDesiredBody(body, state));
        const bool has1 = state.slot1 && state.slot1->pwrOnHour == 7 && state.slot1->pwrOnMinute == round;
        const bool has2 = state.slot2 && state.slot2->pwrOnHour == 6 && state.slot2->pwrOnMinute == 10 + round;
        const std::string said = "\nslot 1's sender: " + r1.err + "\nslot 2's sender: " + r2.err + "\nkept: " + body.toStdString();
        std::cout << "round " << round + 1 << ": exit " << r1.exitCode << " and " << r2.exitCode << said << "\n";
        // A sender that replaced the other's state unseen builds on it and
        // sends again: both changes are kept.
        EXPECT_TRUE(has1 && has2) << said;
        if (!has1) {
            EXPECT_EQ(r1.exitCode, 6) << "slot 1's change was lost without a word" << said;
        }
        if (!has2) {
            EXPECT_EQ(r2.exitCode, 6) << "slot 2's change was lost without a word" << said;
        }
        ASSERT_TRUE(waitForSync("site/w", "w", "in sync")) << b.agent->errText();
        if (state.slot1) {
            ASSERT_TRUE(b.held(3));
            EXPECT_TRUE(sameRecord(*b.held(3), fleet::requestedSchedule(*state.slot1)));
        }
        if (state.slot2) {
            ASSERT_TRUE(b.held(4));
            EXPECT_TRUE(sameRecord(*b.held(4), fleet::requestedSchedule(*state.slot2)));
        }
    }
}

// --signed with no board that reports a verified state says that nothing can
// confirm it or set its counter right; a retained desired state that does not
// verify is replaced only when asked.
TEST_F(DesiredState, WhatASenderCannotKnowItSays)
{
    const ProgramResult lone = send({"edid", "--signed", "--topic", "site/none"});
    EXPECT_EQ(lone.exitCode, 0) << lone.err;
    EXPECT_NE(lone.err.find("nothing can confirm this command or correct its SEQ"), std::string::npos) << lone.err;

    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/u/desired", "{\"VERSION\":99}", 1, true));
    EXPECT_EQ(send({"slot1", "--desired", "--on", "07:00", "--topic", "site/u"}).exitCode, 4);
    const ProgramResult table = send({"status", "--topic", "site/u"});
    EXPECT_NE(table.out.find("site/u/desired: the desired state does not verify"), std::string::npos) << table.out;
    const ProgramResult replaced = send({"slot1", "--desired", "--on", "07:00", "--topic", "site/u", "--replace-unverified"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(send({"slot2", "--desired", "--on", "06:00", "--topic", "site/u"}).exitCode, 0);
}

} // namespace

namespace {

// The desired state retained on <topic>/desired, opened with the test's key.
std::optional<fleet::DesiredState> retainedDesired(const MosquittoBroker &broker, const std::string &topic)
{
    MosquittoSubscriber sub(broker, topic + "/desired", 1);
    if (!sub.ready() || !sub.waitForMessages(1, 5000))
        return std::nullopt;
    QByteArray body;
    fleet::DesiredState state;
    const QString on = QString::fromStdString(topic + "/desired");
    if (fleet::openEnvelope(on, QByteArray::fromStdString(sub.messages().front().payload),
                            fleet::signingKey(QString::fromLatin1(kPassword), QString::fromStdString(topic)), body)
            != fleet::EnvelopeCheck::Valid
        || !fleet::readDesiredBody(body, state))
        return std::nullopt;
    return state;
}

} // namespace

// A change of some fields of a desired slot keeps the others as the fleet's
// desired state has them, not as the sender's settings file does.
TEST_F(DesiredState, APartialChangeKeepsTheRestOfTheDesiredSlot)
{
    ASSERT_EQ(send({"slot2", "--desired", "--days", "sat,sun", "--on", "09:00", "--off", "13:00", "--topic", "site/w"})
                  .exitCode,
              0);
    const ProgramResult changed = send({"slot2", "--desired", "--on", "06:00", "--topic", "site/w"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    const std::optional<fleet::DesiredState> state = retainedDesired(broker, "site/w");
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->slot2);
    EXPECT_EQ(state->slot2->activeDay, 65) << "the weekend stays";
    EXPECT_TRUE(state->slot2->pwrOnEnable);
    EXPECT_EQ(state->slot2->pwrOnHour, 6);
    EXPECT_EQ(state->slot2->pwrOnMinute, 0);
    EXPECT_TRUE(state->slot2->pwrOffEnable);
    EXPECT_EQ(state->slot2->pwrOffHour, 13) << "the power-off stays";
    EXPECT_EQ(state->slot2->pwrOffMinute, 0);
    EXPECT_FALSE(state->slot1) << "the other slot is not made up";
}

// A desired state's dry run reads the broker and shows what it would publish
// and what would change, and publishes nothing.
TEST_F(DesiredState, ADryRunShowsTheDesiredStateAndTheChangeAndPublishesNothing)
{
    ASSERT_EQ(send({"slot2", "--desired", "--days", "sat,sun", "--on", "09:00", "--off", "13:00", "--topic", "site/d"})
                  .exitCode,
              0);
    const std::optional<fleet::DesiredState> before = retainedDesired(broker, "site/d");
    ASSERT_TRUE(before);
    const ProgramResult dry = send({"slot2", "--desired", "--dry-run", "--on", "06:00", "--topic", "site/d"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    std::istringstream lines(dry.out);
    std::string body, change;
    std::getline(lines, body);
    std::getline(lines, change);
    ASSERT_EQ(body.rfind("site/d/desired\t{", 0), 0u) << dry.out;
    fleet::DesiredState shown;
    ASSERT_TRUE(fleet::readDesiredBody(QByteArray::fromStdString(body.substr(body.find('\t') + 1)), shown)) << body;
    ASSERT_TRUE(shown.slot2);
    EXPECT_EQ(shown.slot2->pwrOnHour, 6);
    EXPECT_EQ(shown.slot2->pwrOffHour, 13);
    EXPECT_GT(shown.version, before->version);
    EXPECT_EQ(change.rfind("site/d/desired\tslot 2: ", 0), 0u) << dry.out;
    EXPECT_NE(change.find("09:00"), std::string::npos) << change;
    EXPECT_NE(change.find(" -> "), std::string::npos) << change;
    EXPECT_NE(change.find("06:00"), std::string::npos) << change;
    EXPECT_EQ(dry.out.find("SIG"), std::string::npos) << dry.out;
    const std::optional<fleet::DesiredState> after = retainedDesired(broker, "site/d");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->version, before->version) << "the dry run published";
}

// Holidays, closures and special hours go into the desired state beside its
// slots, by its VERSION and signature rules: added in date order, refused
// when they would overlap (and nothing sent), listed, removed; a slot change
// keeps them.
TEST_F(DesiredState, ExceptionsAreAddedListedAndRemovedBesideTheSlots)
{
    ASSERT_EQ(send({"slot1", "--desired", "--tz", "Europe/Berlin", "--days", "mon-fri", "--on", "07:30", "--off",
                    "18:00", "--topic", "site/x"})
                  .exitCode,
              0);
    const ProgramResult closed = send({"exception", "add", "--from", "2027-12-24", "--to", "2027-12-26", "--closed",
                                       "--note", "Christmas", "--topic", "site/x"});
    ASSERT_EQ(closed.exitCode, 0) << closed.err;
    const ProgramResult special = send({"exception", "add", "--from", "2027-12-31", "--on", "08:00", "--off", "14:00",
                                        "--slot", "1", "--topic", "site/x"});
    ASSERT_EQ(special.exitCode, 0) << special.err;
    const ProgramResult earlier = send({"exception", "add", "--from", "2027-08-02", "--to", "2027-08-15", "--closed",
                                        "--topic", "site/x"});
    ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
    std::optional<fleet::DesiredState> state = retainedDesired(broker, "site/x");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->exceptions.size(), 3u);
    EXPECT_EQ(halden::calendar::dateText(state->exceptions[0].from), "2027-08-02") << "kept in date order";
    EXPECT_EQ(state->exceptions[1].note, "Christmas");
    EXPECT_TRUE(state->exceptions[2].slot1 && !state->exceptions[2].slot2);
    EXPECT_EQ(state->tz, "Europe/Berlin");
    ASSERT_TRUE(state->slot1);
    EXPECT_EQ(state->slot1->pwrOnHour, 7) << "the slot stays";
    const qint64 version = state->version;

    const ProgramResult overlap = send({"exception", "add", "--from", "2027-12-26", "--to", "2027-12-27",
                                        "--closed", "--topic", "site/x"});
    EXPECT_EQ(overlap.exitCode, 64);
    EXPECT_NE(overlap.err.find("exceptions from 2027-12-24 and from 2027-12-26 overlap; nothing was sent"),
              std::string::npos)
        << overlap.err;
    EXPECT_EQ(retainedDesired(broker, "site/x")->version, version);

    const ProgramResult list = send({"exception", "list", "--topic", "site/x", "--topic", "site/none"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "site/x/desired: VERSION " + std::to_string(version) + ", Europe/Berlin\n"
                        "  2027-08-02..2027-08-15 closed\n"
                        "  2027-12-24..2027-12-26 closed (Christmas)\n"
                        "  2027-12-31 slot 1 08:00-14:00\n"
                        "site/none/desired: no exceptions\n");

    ASSERT_EQ(send({"slot1", "--desired", "--on", "06:00", "--topic", "site/x"}).exitCode, 0);
    EXPECT_EQ(retainedDesired(broker, "site/x")->exceptions.size(), 3u) << "a slot change keeps them";

    ASSERT_EQ(send({"exception", "remove", "--from", "2027-12-24", "--topic", "site/x"}).exitCode, 0);
    state = retainedDesired(broker, "site/x");
    ASSERT_TRUE(state);
    ASSERT_EQ(state->exceptions.size(), 2u);
    EXPECT_EQ(halden::calendar::dateText(state->exceptions[1].from), "2027-12-31");
    const ProgramResult again = send({"exception", "remove", "--from", "2027-12-24", "--topic", "site/x"});
    EXPECT_EQ(again.exitCode, 64);
    EXPECT_NE(again.err.find("no exception of site/x/desired starts on 2027-12-24; nothing was sent"),
              std::string::npos)
        << again.err;
}

// A board follows them: closed from tomorrow for two days, its registers are
// written for the power-on after the closure, and its state's NEXT says so;
// removed, the weekly hours hold again.
TEST_F(DesiredState, ABoardWritesItsRegistersForThePowerOnAfterAClosure)
{
    FleetBoard b("x", "site/c", kPassword, broker, "ReportState=1\nBoardName=x\n");
    ASSERT_TRUE(b.sim.start() && b.startAgent());
    ASSERT_TRUE(waitFor([&] { return status({"site/c"}).count("x") == 1; }, 30000)) << broker.logText();
    // Every day 06:00-23:59 UTC: the board is on, so its next power-on is
    // tomorrow's, after tonight's power-off; day(1) is tomorrow.
    ASSERT_EQ(send({"slot1", "--desired", "--tz", "UTC", "--days", "all", "--on", "06:00", "--off", "23:59", "--topic",
                    "site/c", "--confirm"})
                  .exitCode,
              0);
    const QDate firstOn = QDateTime::currentDateTimeUtc().date().addDays(1);
    const auto day = [&](int n) { return firstOn.addDays(n - 1).toString(Qt::ISODate).toStdString(); };
    const auto nextOn = [&] {
        return status({"site/c"})["x"].value("NEXT").toObject().value("SLOT1").toObject().value("ON_LOCAL").toString()
            .toStdString();
    };
    ASSERT_TRUE(waitFor([&] { return nextOn().rfind(day(1) + "T06:00", 0) == 0; }, 30000)) << nextOn();

    const ProgramResult added = send({"exception", "add", "--from", day(1), "--to", day(2), "--closed", "--topic",
                                      "site/c", "--confirm"});
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    EXPECT_TRUE(waitFor([&] { return nextOn().rfind(day(3) + "T06:00", 0) == 0; }, 30000)) << nextOn();
    const std::optional<ScheduleRecord> held = b.held(3);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->onHour, 6);
    EXPECT_EQ(held->activeDays & (1u << firstOn.dayOfWeek() % 7), 0) << "the first closed day is not in the mask";
    // The operator checks it before it comes.
    const ProgramResult preview = send({"schedule", "preview", "--days", "4", "--topic", "site/c"});
    EXPECT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_NE(preview.out.find("site/c/x (UTC)\n"), std::string::npos) << preview.out;
    // Closed: no power-on; a board that is on goes off at its hour.
    EXPECT_NE(preview.out.find(day(1) + "  23:59 off  [closed]\n"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find(day(2) + "  23:59 off  [closed]\n"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find(day(3) + "  06:00 on, 23:59 off\n"), std::string::npos) << preview.out;

    ASSERT_EQ(send({"exception", "remove", "--from", day(1), "--topic", "site/c", "--confirm"}).exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return nextOn().rfind(day(1) + "T06:00", 0) == 0; }, 30000)) << nextOn();
}
