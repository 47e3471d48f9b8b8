// What status hands to other tools: one event per change of a board's
// condition (never repeated while nothing changes), and metrics in the text
// format Prometheus reads, checked by its own promtool where it is cached.
#include "board_state.h"
#include "fleet_events.h"
#include "fleet_metrics.h"
#include "fleet_model.h"
#include "qstring_print.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

const QTimeZone kBerlin("Europe/Berlin");

qint64 berlin(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2027, 3, day), QTime(hour, minute, second), kBerlin).toSecsSinceEpoch();
}

// Mon-Fri 07:30-19:00 in Berlin.
fleet::BoardState onlineBoard(const QString &name, qint64 at, qint64 skew = 0, qint64 since = 0)
{
    fleet::BoardState s;
    s.board = name;
    s.online = true;
    s.host = QStringLiteral("h");
    s.boot = 7;
    s.since = fleet::utcText(since ? since : at - 600);
    s.at = fleet::utcText(at);
    s.slot1 = {true, ScheduleRecord{7, 30, 19, 0, 3, 0x3E}};
    s.next1.zone = QStringLiteral("Europe/Berlin");
    s.tz = s.next1.zone;
    s.clock = QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    s.hasClockSkew = true;
    s.clockSkew = skew;
    s.hasLast = true;
    s.last = {QStringLiteral("SLOT1"), QStringLiteral("id"), 1, fleet::utcText(at - 60), QStringLiteral("applied")};
    return s;
}

QJsonObject event(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// A board's evening, night and a morning it does not wake: each change is
// one event, however often the view judges it.
TEST(FleetEvents, OneLinePerChangeAndNoneInBetween)
{
    fleet::FleetModel model({QStringLiteral("site/a")});
    brimletsend::ConditionEvents events;
    const QString topic = QStringLiteral("site/a/state/b1");
    // Tuesday 2 March 2027: up since before its power-on.
    model.take(topic, fleet::stateText(onlineBoard("b1", berlin(2, 7, 35))), berlin(2, 7, 35));
    QStringList got = events.update(model, berlin(2, 7, 35));
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(event(got[0]).value("FROM").isNull());
    EXPECT_EQ(event(got[0]).value("TO").toString(), QStringLiteral("online"));
    EXPECT_TRUE(events.update(model, berlin(2, 18, 30)).isEmpty());

    // It goes at its power-off: asleep, no alarm.
    model.take(topic, fleet::offlineText("b1", "h", 7, fleet::utcText(berlin(2, 19, 0, 20)), false), berlin(2, 19, 0, 20));
    got = events.update(model, berlin(2, 19, 1));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(event(got[0]).value("FROM").toString(), QStringLiteral("online"));
    EXPECT_EQ(event(got[0]).value("TO").toString(), QStringLiteral("asleep"));
    EXPECT_EQ(event(got[0]).value("SEVERITY").toInt(), 0);
    // All night and into the grace: nothing.
    for (qint64 t : {berlin(2, 23, 0), berlin(3, 7, 30), berlin(3, 7, 39, 59)})
        EXPECT_TRUE(events.update(model, t).isEmpty());
    // The grace over, no new boot: one CRITICAL event, then silence.
    got = events.update(model, berlin(3, 7, 40, 5));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(event(got[0]).value("TO").toString(), QStringLiteral("missed-wake-up"));
    EXPECT_EQ(event(got[0]).value("SEVERITY").toInt(), 2);
    EXPECT_TRUE(event(got[0]).value("WHY").toString().contains(QStringLiteral("07:30 +01:00")));
    EXPECT_TRUE(events.update(model, berlin(3, 9, 0)).isEmpty());

    // It comes back with its clock 45 s off: online, with the flag.
    model.take(topic, fleet::stateText(onlineBoard("b1", berlin(3, 9, 5), 45)), berlin(3, 9, 5));
    got = events.update(model, berlin(3, 9, 5));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(event(got[0]).value("TO").toString(), QStringLiteral("woke-late"));
    EXPECT_EQ(event(got[0]).value("FLAGS").toArray(), QJsonArray({QStringLiteral("clock-skew")}));
    // A new skew figure is not a new event.
    model.take(topic, fleet::stateText(onlineBoard("b1", berlin(3, 9, 6), 46)), berlin(3, 9, 6));
    EXPECT_TRUE(events.update(model, berlin(3, 9, 6)).isEmpty());

    // Its state cleared: gone.
    model.take(topic, QByteArray(), berlin(3, 10, 0));
    got = events.update(model, berlin(3, 10, 0));
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(event(got[0]).value("TO").toString(), QStringLiteral("gone"));
}

// The exposition format: every sample of a metric after its HELP and TYPE,
// label values escaped (a board's name is anyone's text), one series per
// board.
TEST(FleetMetrics, TheTextFormatPrometheusReads)
{
    fleet::FleetModel model({QStringLiteral("site/+")});
    const qint64 now = berlin(3, 12, 0);
    model.take(QStringLiteral("site/a/state/b1"), fleet::stateText(onlineBoard("b1", now, 45, berlin(3, 7, 25))), now);
    const QString odd = QStringLiteral("q\"uo\\te");
    model.take(QStringLiteral("site/b/state/") + odd,
               fleet::offlineText(odd, "h", 2, fleet::utcText(berlin(2, 19, 1)), false), now);
    const QString text = brimletsend::prometheusText(model, now);

    const QRegularExpression sample(QString::fromLatin1(
        R"re(^([a-z_]+)\{board="((?:[^"\\]|\\.)*)",topic="([^"]*)"(,[a-z]+="[^"]*")*\} -?[0-9]+$)re"));
    QString declared;
    QStringList names;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("# TYPE "))) {
            declared = line.section(QLatin1Char(' '), 2, 2);
            continue;
        }
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QStringLiteral("halden_fleet_"))) {
            EXPECT_TRUE(line.startsWith(declared + QLatin1Char(' '))) << line.toStdString();
            continue;
        }
        const QRegularExpressionMatch m = sample.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(1), declared) << line.toStdString();
        names << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    EXPECT_TRUE(names.contains(QStringLiteral("halden_board_online q\\\"uo\\\\te")));
    EXPECT_TRUE(text.contains(QStringLiteral("halden_board_clock_skew_seconds{board=\"b1\",topic=\"site/a\"} 45")));
    EXPECT_TRUE(text.contains(QStringLiteral("halden_board_condition{board=\"b1\",topic=\"site/a\"} 0")));
    // Offline since Tuesday evening, and never seen online: no schedule to say more.
    EXPECT_TRUE(text.contains(QStringLiteral("halden_board_condition{board=\"q\\\"uo\\\\te\",topic=\"site/b\"} 6")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("halden_board_last_command_applied{board=\"b1\",topic=\"site/a\","
                                             "command=\"SLOT1\",result=\"applied\"} 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("halden_fleet_boards 2")));

    // Prometheus's own checker, where the suite's scripts cached it.
    const QString promtool = QStringLiteral(HALDEN_PROMTOOL);
    if (promtool.isEmpty())
        GTEST_SKIP() << "promtool is not cached (scripts/ensure-promtool); the format was checked by hand only";
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(check.waitForStarted(10000));
    check.write(text.toUtf8());
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    EXPECT_TRUE(said.trimmed().isEmpty()) << "promtool found something to say:\n" << said.toStdString();
}

} // namespace
