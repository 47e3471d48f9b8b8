// The planner between the commands and the controller: hours as given
// without a zone; in a zone, the registers of the next firings, written only
// when they change, read back as the hours given, kept across runs; and a
// desired state's TZ, refused when the board does not know it.
#include "agent_memory.h"
#include "desired_follower.h"
#include "desired_state.h"
#include "fakes.h"
#include "signed_envelope.h"
#include "slot_planner.h"
#include "temp_dir.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

const QString kToken = QStringLiteral("site/board7");
// Wednesday 2026-12-16 00:00 UTC: 11:00 in Sydney (daylight saving, +11:00).
const qint64 kNow = QDateTime(QDate(2026, 12, 16), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
// The board's clock on Sydney's standard time (+10:00).
const halden::wall::BoardClock kStandardSydney{10 * 3600, 0};

SlotValues office()
{
    return halden::slot::bothOn(0x3E, 7, 30, 19, 0);
}

const ScheduleRecord kOffice{7, 30, 19, 0, 3, 0x3E};
// Off today 19:00 (+11) = 18:00 standard; on Thursday 07:30 (+11) = 06:30.
const ScheduleRecord kOfficeOnStandard{6, 30, 18, 0, 3, 0x3E};

TEST(SlotPlanner, WithoutAZoneHoursGoAsGiven)
{
    FakeScheduleStore controller;
    SlotPlanner planner(controller, nullptr, [] { return kNow; });
    EXPECT_EQ(planner.writeSchedule(1, kOffice), ORVL_OK);
    ASSERT_EQ(controller.writes.size(), 1u);
    EXPECT_TRUE(controller.writes[0].record == kOffice);
    EXPECT_TRUE(planner.plan(1).zone.isEmpty());
    EXPECT_FALSE(planner.setBoardZone(QStringLiteral("Mars/Olympus")));
    EXPECT_TRUE(planner.boardZone().isEmpty());
}

TEST(SlotPlanner, InAZoneTheRegistersOfTheNextFiringsReadBackAsTheHoursGiven)
{
    halden::test::TempDir dir("planner");
    FakeScheduleStore controller;
    {
        AgentMemory memory(QString::fromStdString(dir.file("tamsel.state")));
        ASSERT_TRUE(memory.start());
        SlotPlanner planner(controller, &memory, [] { return kNow; });
        ASSERT_TRUE(planner.setBoardZone(QStringLiteral("Australia/Sydney")));
        planner.setBoardClock(kStandardSydney);
        EXPECT_EQ(planner.writeSchedule(1, kOffice), ORVL_OK);
        ASSERT_EQ(controller.writes.size(), 1u);
        EXPECT_TRUE(controller.writes[0].record == kOfficeOnStandard);
        ScheduleRecord seen{};
        ASSERT_TRUE(planner.readSchedule(1, seen));
        EXPECT_TRUE(seen == kOffice);
        // Nothing changed: nothing is written again.
        EXPECT_TRUE(planner.replan().empty());
        EXPECT_EQ(controller.writes.size(), 1u);
        EXPECT_GT(planner.nextReplan(), kNow);
        EXPECT_LE(planner.nextReplan(), kNow + 3600);
    }
    // The next run plans on from the state file, and, its clock now on UTC,
    // writes the registers for that clock.
    AgentMemory memory(QString::fromStdString(dir.file("tamsel.state")));
    ASSERT_TRUE(memory.start());
    SlotPlanner planner(controller, &memory, [] { return kNow; });
    planner.restore();
    ASSERT_EQ(planner.plan(1).zone, "Australia/Sydney");
    planner.setBoardClock(halden::wall::BoardClock{0, 0});
    EXPECT_EQ(planner.replan(), std::vector<int>{1});
    ASSERT_EQ(controller.writes.size(), 2u);
    // 19:00 (+11) is 08:00 UTC; Thursday 07:30 (+11) is Wednesday 20:30 UTC.
    // The power-on moves to the day before on UTC: Sunday to Friday.
    EXPECT_TRUE(controller.writes[1].record == (ScheduleRecord{20, 30, 8, 0, 3, 0x3F}));
}

QByteArray desiredPayload(qint64 version, const QString &tz)
{
    fleet::DesiredState state;
    state.version = version;
    state.slot1 = office();
    state.tz = tz;
    const QString topic = fleet::desiredTopic(kToken);
    return fleet::sealEnvelope(topic, fleet::desiredBody(state), fleet::signingKey(QStringLiteral("pw"), kToken));
}

TEST(SlotPlanner, ADesiredStatesZoneIsTheSlotsAndAnUnknownOneIsRefused)
{
    FakeScheduleStore controller;
    SlotPlanner planner(controller, nullptr, [] { return kNow; });
    planner.setBoardClock(kStandardSydney);
    FakeScheduleDisplay display;
    CountersOfThisRun counters;
    DesiredFollower follower(kToken, fleet::signingKey(QStringLiteral("pw"), kToken), planner, display, counters,
                             &planner);

    const std::optional<HandledCommand> unknown = follower.receive(desiredPayload(1, QStringLiteral("Mars/Olympus")));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(fleet::resultText(unknown->result), "refused: unknown time zone");
    EXPECT_TRUE(controller.writes.empty());
    EXPECT_EQ(counters.appliedDesiredVersion(), 0);

    const std::optional<HandledCommand> sydney = follower.receive(desiredPayload(2, QStringLiteral("Australia/Sydney")));
    ASSERT_TRUE(sydney);
    EXPECT_EQ(fleet::resultText(sydney->result), "applied");
    ASSERT_EQ(controller.writes.size(), 1u);
    EXPECT_TRUE(controller.writes[0].record == kOfficeOnStandard);

    // The same hours in another zone are another schedule.
    const std::optional<HandledCommand> kolkata = follower.receive(desiredPayload(3, QStringLiteral("Asia/Kolkata")));
    ASSERT_TRUE(kolkata);
    EXPECT_EQ(fleet::resultText(kolkata->result), "applied");
    ASSERT_EQ(controller.writes.size(), 2u);
    EXPECT_EQ(planner.plan(1).zone, "Asia/Kolkata");
}

} // namespace
