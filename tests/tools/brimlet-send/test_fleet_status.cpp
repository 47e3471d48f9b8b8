// brimlet-send status's judgement of each board against its topic's desired
// state, with and without the password: only states that verify say "in
// sync", and "in sync" means the board holds the desired slots.
#include "board_state.h"
#include "desired_state.h"
#include "fleet_status.h"
#include "signed_envelope.h"
#include "signed_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

const QString kTopic = QStringLiteral("site/a");
const QByteArray kKey = "the key of site/a";
const SlotValues kSeven{62, true, 7, 0, false, 0, 0};
const SlotValues kEight{62, true, 8, 0, false, 0, 0};

QByteArray desired(qint64 version, const SlotValues &slot1, const QByteArray &key = kKey)
{
    fleet::DesiredState d;
    d.version = version;
    d.slot1 = slot1;
    return fleet::sealEnvelope(fleet::desiredTopic(kTopic), fleet::desiredBody(d), key);
}

enum class Sig { Board, None, OtherKey };

QByteArray state(qint64 applied, const SlotValues &held, bool online = true, Sig sig = Sig::Board)
{
    fleet::BoardState s;
    s.board = QStringLiteral("b1");
    s.online = online;
    s.host = QStringLiteral("h");
    s.boot = 1;
    s.since = QStringLiteral("2026-12-13T10:00:00Z");
    s.followsDesired = true;
    s.desiredVersion = applied;
    s.slot1 = {true, fleet::requestedSchedule(held)};
    const QByteArray text = fleet::stateText(s);
    if (sig == Sig::None)
        return text;
    return fleet::signState(kTopic + QStringLiteral("/state/b1"), text, sig == Sig::Board ? kKey : QByteArray("x"));
}

struct Case {
    const char *name;
    bool withKey;
    QByteArray desiredPayload;
    QByteArray statePayload;
    const char *sync;
    const char *note; // a part of a line under the table; "" for none
};

TEST(FleetStatusSync, TableOfBoardsAgainstTheDesiredState)
{
    const Case cases[] = {
        {"holds what is desired", true, desired(10, kSeven), state(10, kSeven), "in sync", ""},
        {"the same VERSION, another slot 1", true, desired(10, kSeven), state(10, kEight), "differs (slot 1)", ""},
        {"behind", true, desired(11, kSeven), state(10, kSeven), "behind (desired 11, applied 10)", ""},
        {"offline, behind", true, desired(11, kSeven), state(10, kSeven, false), "offline, will catch up", ""},
        {"an older desired state put back", true, desired(9, kSeven), state(10, kSeven),
         "desired state older (desired 9, applied 10)", "is older than VERSION 10 that b1 applied"},
        {"a state nobody signed claims it is in sync", true, desired(10, kSeven), state(10, kSeven, true, Sig::None),
         "unverified (not signed)", ""},
        {"a state under another key", true, desired(10, kSeven), state(10, kSeven, true, Sig::OtherKey),
         "unverified (bad signature)", ""},
        {"a desired state under another key", true, desired(10, kSeven, "x"), state(10, kSeven),
         "desired state does not verify", "--replace-unverified"},
        {"no password given: nothing is checked", false, desired(10, kSeven), state(10, kSeven), "unchecked",
         "states are not checked without the password"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        brimletsend::FleetStatus status({kTopic});
        if (c.withKey)
            status.setKey(kTopic, kKey);
        status.take(fleet::desiredTopic(kTopic), c.desiredPayload);
        status.take(kTopic + QStringLiteral("/state/b1"), c.statePayload);
        const QJsonObject line = QJsonDocument::fromJson(status.jsonLines().toUtf8()).object();
        EXPECT_EQ(line.value("SYNC").toString().toStdString(), c.sync);
        const QString notes = status.topicNotes().join(QLatin1Char('\n'));
        if (*c.note)
            EXPECT_TRUE(notes.contains(QLatin1String(c.note))) << notes.toStdString();
        else
            EXPECT_TRUE(notes.isEmpty()) << notes.toStdString();
    }
}

// An unreadable text under a board's name is a row, not nothing.
TEST(FleetStatusSync, AnUnreadableStateIsShown)
{
    brimletsend::FleetStatus status({kTopic});
    status.setKey(kTopic, kKey);
    status.take(kTopic + QStringLiteral("/state/b1"), QByteArray("\xff\xfe not a state"));
    const QString table = status.table(QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC));
    EXPECT_TRUE(table.contains(QStringLiteral("b1     site/a  unreadable state"))) << table.toStdString();
    const QJsonObject line = QJsonDocument::fromJson(status.jsonLines().toUtf8()).object();
    EXPECT_TRUE(line.value("UNREADABLE").toBool());
    EXPECT_FALSE(line.value("VERIFIED").toBool(true));
}

} // namespace

// The EDID column tells a board without an emulator configured from one whose
// emulator is missing, and says what the last EDID command came to.
TEST(FleetStatusEdid, TableOfEmulatorCells)
{
    struct Case {
        const char *name;
        const char *port;
        const char *edid;
        const char *lastCmd;  // "" none
        const char *lastResult;
        const char *cell;
    };
    const Case cases[] = {
        {"none configured", "", "No", "EDID", "failed: no EDID emulator", "not configured"},
        {"configured and present", "/dev/ttyUSB0", "Yes", "", "", "/dev/ttyUSB0, present"},
        {"configured, missing", "/dev/ttyUSB0", "No", "EDID", "failed: no EDID emulator",
         "/dev/ttyUSB0, absent; last: failed: no EDID emulator"},
        {"the last command was another", "/dev/ttyUSB0", "Yes", "SLOT1", "applied", "/dev/ttyUSB0, present"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fleet::BoardState s;
        s.board = QStringLiteral("b1");
        s.online = true;
        s.host = QStringLiteral("h");
        s.boot = 1;
        s.since = QStringLiteral("2026-12-13T09:00:00Z");
        s.edid = QString::fromLatin1(c.edid);
        s.edidPort = QString::fromLatin1(c.port);
        if (*c.lastCmd) {
            s.hasLast = true;
            s.last = {QString::fromLatin1(c.lastCmd), QStringLiteral("id"), 1, QStringLiteral("2026-12-13T09:00:00Z"),
                      QString::fromLatin1(c.lastResult)};
        }
        fleet::BoardState read;
        ASSERT_TRUE(fleet::readBoardState(fleet::stateText(s), read));
        EXPECT_EQ(read.edidPort, s.edidPort) << "the port goes through the state";
        brimletsend::FleetStatus status({kTopic});
        status.take(kTopic + QStringLiteral("/state/b1"), fleet::stateText(s));
        const QString table = status.table(QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC));
        const QString last = table.split(QLatin1Char('\n')).value(1);
        EXPECT_TRUE(last.endsWith(QString::fromLatin1(c.cell))) << table.toStdString();
        EXPECT_TRUE(table.split(QLatin1Char('\n')).value(0).endsWith(QStringLiteral("EDID")));
    }
}
