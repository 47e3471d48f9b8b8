// The exceptions of a desired state as the broker may bring them: any text
// as the EXCEPTIONS of a state (or as the whole state). Checked against
// rules written here with Qt's dates, not with the product's own functions:
//  - a list that is taken has at most 64 entries, each within 2000-2099,
//    FROM not after TO, at most 366 days, closed or with hours (not both),
//    times within the day, and no two entries sharing a day;
//  - written out and read again, it is the same text;
//  - its lines for a terminal hold no control or format character;
//  - with it, Mon-Fri 07:30-18:00 in UTC fires each edge at the first
//    minute after a moment that the week and the entries allow.
#include "calendar_exceptions.h"
#include "desired_exceptions.h"
#include "desired_state.h"
#include "wall_clock.h"

#include <QDate>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

QDate qdate(const halden::civil::Date &d)
{
    return QDate(d.year, d.month, d.day);
}

// The minute after local midnight an edge fires on a day, by the plain
// words of the calendar; -1 when it does not.
int reference(const halden::calendar::Exceptions &list, const QDate &day, bool on)
{
    int minute = -1;
    const int weekday = day.dayOfWeek() % 7;
    if (weekday >= 1 && weekday <= 5)
        minute = on ? 7 * 60 + 30 : 18 * 60;
    for (const halden::calendar::Exception &e : list) {
        if (day < qdate(e.from) || day > qdate(e.to))
            continue;
        if (e.closed)
            return on ? -1 : minute;
        if (e.slot1) {
            const std::optional<int> &m = on ? e.slot1->on : e.slot1->off;
            return m ? *m : -1;
        }
    }
    return minute;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool whole = data[0] & 1;
    // A moment of the century for the firing check.
    const qint64 after = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch()
                         + qint64((data[1] << 8 | data[2]) % 36500) * 86400 + (data[0] >> 1) * 677;
    const QByteArray text(reinterpret_cast<const char *>(data + 3), int(size - 3));
    const QByteArray body = whole ? text : QByteArray("{\"VERSION\":1,\"EXCEPTIONS\":") + text + "}";
    fleet::DesiredState state;
    QString why;
    if (!fleet::readDesiredBody(body, state, &why))
        return 0;
    const halden::calendar::Exceptions &list = state.exceptions;
    if (list.size() > 64)
        broken("more than 64 entries taken");
    for (size_t i = 0; i < list.size(); ++i) {
        const halden::calendar::Exception &e = list[i];
        const QDate from = qdate(e.from), to = qdate(e.to);
        if (!from.isValid() || !to.isValid() || from.year() < 2000 || to.year() > 2099)
            broken("a date outside 2000-2099 or one that does not exist taken");
        if (to < from || from.daysTo(to) + 1 > 366)
            broken("a range backwards or longer than 366 days taken");
        if (e.closed == (e.slot1 || e.slot2))
            broken("an entry closed and with hours, or neither, taken");
        for (const auto &h : {e.slot1, e.slot2})
            if (h && ((h->on && (*h->on < 0 || *h->on >= 1440)) || (h->off && (*h->off < 0 || *h->off >= 1440))))
                broken("a time outside the day taken");
        for (size_t k = i + 1; k < list.size(); ++k)
            if (!(qdate(list[k].to) < from || qdate(list[k].from) > to))
                broken("two entries sharing a day taken");
        for (const QChar c : fleet::exceptionText(e))
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                broken("a control or format character in an entry's line");
    }
    fleet::DesiredState again;
    if (!fleet::readDesiredBody(fleet::desiredBody(state), again) || fleet::desiredBody(again) != fleet::desiredBody(state))
        broken("the state written out does not read back as itself");

    const halden::UtcRules utc;
    const halden::SlotValues weekly = halden::slot::bothOn(0x3E, 7, 30, 18, 0);
    for (const bool on : {true, false}) {
        const std::optional<int64_t> next =
            halden::wall::nextEdge(utc, after, weekly, 1, list, on ? halden::wall::Edge::On : halden::wall::Edge::Off);
        // The first day from the one before `after` whose reference fires after it.
        std::optional<qint64> expected;
        const QDate start = QDateTime::fromSecsSinceEpoch(after, Qt::UTC).date().addDays(-1);
        for (int d = 0; d <= 366 + 8 && !expected; ++d) {
            const QDate day = start.addDays(d);
            const int minute = reference(list, day, on);
            if (minute < 0)
                continue;
            const qint64 at = QDateTime(day, QTime(minute / 60, minute % 60), Qt::UTC).toSecsSinceEpoch();
            if (at > after)
                expected = at;
        }
        if (next.has_value() != expected.has_value() || (next && *next != *expected))
            broken(on ? "the next power-on is not the calendar's" : "the next power-off is not the calendar's");
    }
    return 0;
}
