// Boards that are off catch up, and signed commands cannot be sent twice:
// real agents on simulated boards, brimlet-send publishing desired states and
// signed commands, what each board holds read back with orvelctl, and the
// boards' states read with brimlet-send status.
#include "board_state.h"
#include "command_message.h"
#include "fleet_board.h"
#include "mosquitto_broker.h"
#include "run_program.h"
#include "signed_envelope.h"
#include "temp_dir.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <sstream>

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
        {"signed with another key", "site/b/desired", forged, true, "refused: signature"},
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

} // namespace
