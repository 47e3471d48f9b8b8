// The board's reported state, with the agent as a real process: what it
// holds and what became of each command, retained on its state topic; its
// will when it is killed; a restart shown online again, also over a late
// will; names that cannot carry a state; and nothing at all without the keys.
#include "board_state.h"
#include "signed_envelope.h"
#include "signed_state.h"
#include "tamsel_fixture.h"
#include "wait_for.h"

#include <QDateTime>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <optional>

namespace {

using namespace halden::test;
using namespace halden::test::tamsel;

const char stateTopic[] = "site/board7/state/board7";

std::optional<fleet::BoardState> stateOf(const MqttReceived &m)
{
    fleet::BoardState s;
    if (!fleet::readBoardState(QByteArray::fromStdString(m.payload), s))
        return std::nullopt;
    return s;
}

class TamselState : public TamselEndToEnd {
protected:
    void writeSettings(const std::string &extra, const std::string &topicToken = topic)
    {
        writeFile(work.file("tamsel.ini"), "[General]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) +
                                               "\nTopicToken=" + topicToken + "\nPwd=" + pwd +
                                               "\nEdidSerialPort=" + pty.slavePath() + "\n" + extra);
    }

    // The first state after the first `skip` messages that satisfies `want`.
    std::optional<fleet::BoardState> waitForState(const MosquittoSubscriber &sub,
                                                  const std::function<bool(const fleet::BoardState &)> &want,
                                                  size_t skip = 0, int timeoutMs = 15000)
    {
        std::optional<fleet::BoardState> found;
        waitFor(
            [&] {
                const std::vector<MqttReceived> all = sub.messages();
                for (size_t i = skip; i < all.size() && !found; ++i) {
                    const std::optional<fleet::BoardState> s = stateOf(all[i]);
                    if (s && want(*s))
                        found = s;
                }
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    // What a newcomer reads now: the retained state.
    std::optional<fleet::BoardState> retainedState()
    {
        MosquittoSubscriber fresh(broker, stateTopic, 1);
        if (!fresh.ready() || !fresh.waitForMessages(1, 5000))
            return std::nullopt;
        const MqttReceived first = fresh.messages().front();
        EXPECT_TRUE(first.retain);
        return stateOf(first);
    }

    static Schedule scheduleOf(const fleet::SlotState &slot)
    {
        if (!slot.known)
            return {};
        const ScheduleRecord &r = slot.record;
        return {r.onHour, r.onMinute, r.offHour, r.offMinute, r.enableFlags, r.activeDays};
    }

    static auto lastIs(const std::string &payload)
    {
        const QString id = fleet::commandId(QByteArray::fromStdString(payload));
        return [id](const fleet::BoardState &s) { return s.online && s.hasLast && s.last.id == id; };
    }
    static bool online(const fleet::BoardState &s) { return s.online; }
};

TEST_F(TamselState, ReportsWhatItHoldsAndWhatBecameOfEachCommand)
{
    writeSettings("ReportState=1\nBoardName=board7\n");
    MosquittoSubscriber sub(broker, "site/board7/state/+", 1);
    ASSERT_TRUE(sub.ready());
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(agent);
    if (HasFatalFailure())
        return;

    const std::optional<fleet::BoardState> first = waitForState(sub, online);
    ASSERT_TRUE(first) << agent.errText();
    EXPECT_EQ(first->board, "board7");
    EXPECT_EQ(first->boot, 1);
    EXPECT_TRUE(first->agent.startsWith("Tamsel"));
    EXPECT_EQ(first->orvl, "Yes");
    EXPECT_EQ(first->edid, "Yes");
    EXPECT_FALSE(first->clock.isEmpty()) << agent.errText();
    EXPECT_FALSE(first->hasLast);
    EXPECT_EQ(scheduleOf(first->slot1), readSchedule(3));
    EXPECT_EQ(scheduleOf(first->slot2), readSchedule(4));

    struct Step {
        std::string payload;
        const char *result;
        const char *journal;  // the agent's line for it, up to its ID
    };
    const Step steps[] = {
        {slotCommand("SLOT1", slotValues(62, true, 8, 30, true, 18, 0), pwd), "applied", "Command SLOT1 (slot 1) ID "},
        {slotCommand("SLOT1", slotValues(1, false, 1, 2, false, 3, 4), "guess"), "refused: wrong password",
         "Command SLOT1 (slot 1) ID "},
        {"hello", "refused: not a command", "Command (no CMD) ID "},
        {composeEdidCommand(pwd).toStdString(), "sent to the EDID emulator", "Command EDID ID "},
    };
    qint64 seq = 0;
    for (const Step &step : steps) {
        ASSERT_TRUE(mosquittoPublish(broker.port(), topic, step.payload));
        const std::optional<fleet::BoardState> s = waitForState(sub, lastIs(step.payload));
        ASSERT_TRUE(s) << step.payload << agent.errText();
        EXPECT_EQ(s->last.result.toStdString(), step.result) << step.payload;
        // The journal says the same, under the same ID.
        const std::string line = step.journal + s->last.id.toStdString() + ": " + step.result;
        EXPECT_TRUE(agent.waitForErr(line, 1, 5000)) << line << "\n" << agent.errText();
        EXPECT_GT(s->last.seq, seq) << "the counter only grows";
        seq = s->last.seq;
        // What the board holds, as orvelctl reads it, and when it fires next.
        EXPECT_EQ(scheduleOf(s->slot1), (Schedule {8, 30, 18, 0, 3, 62})) << step.payload;
        EXPECT_FALSE(s->next1.on.isEmpty());
    }
    EXPECT_EQ(pty.read(36, 15000).size(), 36u);
    EXPECT_EQ(readSchedule(3), (Schedule {8, 30, 18, 0, 3, 62}));

    // QoS 1, retained for newcomers, and never a secret in any of them.
    const std::optional<fleet::BoardState> held = retainedState();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->last.seq, seq);
    const std::string digest = passwordDigest(pwd).toStdString();
    for (const MqttReceived &m : sub.messages()) {
        EXPECT_EQ(m.topic, stateTopic);
        EXPECT_EQ(m.qos, 1);
        EXPECT_EQ(m.payload.find(pwd), std::string::npos) << m.payload;
        EXPECT_EQ(m.payload.find(digest), std::string::npos) << m.payload;
    }
    const std::string log = broker.logText();
    EXPECT_EQ(log.find(digest, log.find("state/board7")), std::string::npos);
    // Nor in the journal: the agent's whole output.
    EXPECT_EQ(agent.errText().find(digest), std::string::npos);
    EXPECT_EQ(agent.errText().find(passwordDigest(QStringLiteral("guess")).toStdString()), std::string::npos);
    expectCleanRun(agent);
}

TEST_F(TamselState, AKilledAgentLeavesItsWillAndARestartedOneIsOnline)
{
    writeSettings("ReportState=1\nBoardName=board7\n");
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    qint64 seq = 0;
    {
        TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
        startAgent(agent);
        if (HasFatalFailure())
            return;
        const std::string edid = composeEdidCommand(pwd).toStdString();
        ASSERT_TRUE(mosquittoPublish(broker.port(), topic, edid));
        const std::optional<fleet::BoardState> s = waitForState(sub, lastIs(edid));
        ASSERT_TRUE(s) << agent.errText();
        seq = s->last.seq;
        ::kill(agent.pid(), SIGKILL);
        const std::optional<fleet::BoardState> will = waitForState(sub, [](const auto &st) { return !st.online; });
        ASSERT_TRUE(will) << broker.logText();
        EXPECT_EQ(will->boot, 1);
        EXPECT_EQ(will->board, "board7");
        EXPECT_TRUE(will->lost);
        EXPECT_FALSE(will->host.isEmpty());
        const std::optional<fleet::BoardState> held = retainedState();
        ASSERT_TRUE(held);
        EXPECT_FALSE(held->online);
    }
    // Restarted at once, in the same folder.
    const size_t before = sub.messages().size();
    TamselProcess again(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(again);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForState(sub, [](const auto &st) { return st.online && st.boot == 2; }, before)) << again.errText();
    const std::string edid = composeEdidCommand(pwd).toStdString() + " ";
    ASSERT_TRUE(mosquittoPublish(broker.port(), topic, edid));
    const std::optional<fleet::BoardState> s = waitForState(sub, lastIs(edid), before);
    ASSERT_TRUE(s) << again.errText();
    EXPECT_GT(s->last.seq, seq) << "a new run counts on from the last";
    const std::optional<fleet::BoardState> held = retainedState();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->online);
    EXPECT_EQ(held->boot, 2);
}

TEST_F(TamselState, ALateWillStandsOnlyUntilTheAgentSaysItIsOnline)
{
    writeSettings("ReportState=1\nBoardName=board7\n");
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(agent);
    if (HasFatalFailure())
        return;
    const std::optional<fleet::BoardState> mine = waitForState(sub, online);
    ASSERT_TRUE(mine);

    // The will of an earlier run, arriving late (the broker noticed that
    // connection's end only now): retained, it would show the board offline.
    const size_t before = sub.messages().size();
    ASSERT_TRUE(mosquittoPublish(broker.port(), stateTopic,
                                 fleet::offlineText("board7", mine->host, mine->boot - 1, "", true).toStdString(), 1, true));
    ASSERT_TRUE(waitForState(sub, online, before + 1)) << agent.errText();
    const std::optional<fleet::BoardState> held = retainedState();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->online);

    // Another machine's state under this name (signed: it has the password)
    // is said once, and the agent's own state says from then on that the
    // name is shared; it is answered once, not every time, so two agents of
    // one name cannot ping-pong. A stranger's unsigned text says nothing.
    const size_t beforeOther = sub.messages().size();
    ASSERT_TRUE(mosquittoPublish(broker.port(), stateTopic,
                                 "{\"BOARD\":\"board7\",\"ONLINE\":true,\"HOST\":\"0000stranger\",\"BOOT\":9}", 1,
                                 false));
    const std::string other =
        fleet::signState(QString::fromLatin1(stateTopic), fleet::offlineText("board7", "0000othermac", 9, "", true),
                         fleet::signingKey(QString::fromLatin1(pwd), QString::fromLatin1(topic)))
            .toStdString();
    ASSERT_TRUE(mosquittoPublish(broker.port(), stateTopic, other, 1, false));
    ASSERT_TRUE(mosquittoPublish(broker.port(), stateTopic, other, 1, false));
    EXPECT_TRUE(agent.waitForErr("Another machine (host 0000othermac )", 1, 10000)) << agent.errText();
    const auto shared = [](const fleet::BoardState &s) {
        return s.online && s.sharedWith == QStringList{"0000othermac"};
    };
    ASSERT_TRUE(waitForState(sub, shared, beforeOther)) << agent.errText();
    ASSERT_TRUE(passBarrier());
    EXPECT_EQ(agent.countInErr("Another machine"), 1u);
    size_t answers = 0;
    for (size_t i = beforeOther; i < sub.messages().size(); ++i) {
        fleet::BoardState s;
        if (fleet::readBoardState(QByteArray::fromStdString(sub.messages()[i].payload), s) && s.host == mine->host)
            ++answers;
    }
    EXPECT_EQ(answers, 1u);
}

TEST_F(TamselState, NamesThatCannotCarryAStateAreRefusedAtStart)
{
    struct Case {
        const char *extra;
        const char *token;
        const char *said;
    };
    const Case cases[] = {
        {"ReportState=1\nBoardName=a/b\n", topic, "BoardName \"a/b\" in tamsel.ini contains '/'"},
        {"ReportState=1\nBoardName=a+b\n", topic, "BoardName \"a+b\" in tamsel.ini contains '+'"},
        {"ReportState=1\nBoardName=x\n", "site/+", "TopicToken \"site/+\" in tamsel.ini contains '+'"},
    };
    for (const Case &c : cases) {
        writeSettings(c.extra, c.token);
        MosquittoSubscriber all(broker, "#", 1);
        ASSERT_TRUE(all.ready());
        TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
        startAgent(agent);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(agent.waitForErr(c.said, 1, 5000)) << agent.errText();
        EXPECT_TRUE(agent.waitForErr("the board's state is not reported", 1, 5000)) << agent.errText();
        // It still takes commands (on a topic one can publish to), and
        // publishes nothing of its own.
        if (std::string(c.token) == topic) {
            EXPECT_TRUE(passBarrier()) << agent.errText();
        }
        agent.stop();
        for (const MqttReceived &m : all.messages())
            EXPECT_EQ(m.topic, c.token) << m.payload;
    }
}

TEST_F(TamselState, WithoutTheKeysNothingIsPublishedAndThereIsNoWill)
{
    MosquittoSubscriber all(broker, "#", 1);
    ASSERT_TRUE(all.ready());
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(agent);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(passBarrier());
    ::kill(agent.pid(), SIGKILL);
    // The broker sees the connection end; a will would be published then.
    ASSERT_TRUE(broker.waitForLog("closed its connection", 10000) || broker.waitForLog("disconnected", 1000))
        << broker.logText();
    ASSERT_TRUE(mosquittoPublish(broker.port(), "site/marker", "end"));
    ASSERT_TRUE(all.waitForMessages(2, 5000));
    const std::vector<MqttReceived> got = all.messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].topic, topic);
    EXPECT_EQ(got[1].topic, "site/marker");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(work.file("tamsel.state"))));
}

} // namespace

// After a broker outage the will is the new connection's: its time is when
// that connection came up, not when the old one dropped.
TEST_F(TamselState, AWillAfterAnOutageNamesTheNewConnection)
{
    writeSettings("ReportState=1\nBoardName=board7\n");
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(agent);
    if (HasFatalFailure())
        return;
    {
        MosquittoSubscriber sub(broker, stateTopic, 1);
        ASSERT_TRUE(sub.ready());
        ASSERT_TRUE(waitForState(sub, online));
    }
    broker.stop();
    waitFor([] { return false; }, 4000);  // the outage
    ASSERT_TRUE(broker.start());
    MosquittoSubscriber sub(broker, stateTopic, 1);
    ASSERT_TRUE(sub.ready());
    ASSERT_TRUE(waitForState(sub, online)) << agent.errText();
    const QDateTime backAt = QDateTime::currentDateTimeUtc();
    ::kill(agent.pid(), SIGKILL);
    const std::optional<fleet::BoardState> will = waitForState(sub, [](const auto &st) { return !st.online; });
    ASSERT_TRUE(will) << broker.logText();
    EXPECT_TRUE(will->lost);
    const QDateTime at = QDateTime::fromString(will->at, Qt::ISODate);
    ASSERT_TRUE(at.isValid()) << will->at.toStdString();
    // Within the second or two of the reconnection, never the outage's start.
    EXPECT_GE(at.secsTo(backAt), -1);
    EXPECT_LE(at.secsTo(backAt), 2) << "the will says " << will->at.toStdString() << ", back at "
                                    << backAt.toString(Qt::ISODate).toStdString();
}

// A board that follows desired states and hears nothing on its desired topic
// says so once: none was published, or the broker does not let it read it.
TEST_F(TamselState, SilenceOnTheDesiredTopicIsSaidOnce)
{
    writeSettings("FollowDesired=1\n");
    TamselProcess agent(HALDEN_BIN_DIR "/Tamsel", work.path(), agentEnv());
    startAgent(agent);
    if (HasFatalFailure())
        return;
    const std::string said = std::string("Nothing is kept on ") + topic + "/desired";
    ASSERT_TRUE(agent.waitForErr(said, 1, 15000)) << agent.errText();
    waitFor([] { return false; }, 6000);  // past another round of the wait
    const std::string err = agent.errText();
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
}
