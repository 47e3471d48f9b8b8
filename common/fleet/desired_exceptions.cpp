/*
 * Converts a desired state's calendar exceptions between the halden::calendar list and the JSON
 * array of its EXCEPTIONS member, and writes each exception as one line for a terminal.
 * exceptionsJson always writes FROM and TO, writes CLOSED only when true, a slot only where the
 * exception has hours for it and NOTE only when not empty; readExceptions accepts each of those
 * omissions back. Reading checks each entry's shape first, then the whole list against
 * calendar::problemOf, and replaces the caller's list only once all of it passes.
 */
#include "desired_exceptions.h"

#include "board_text.h"

#include <QJsonObject>

namespace fleet {

namespace {

const QString kFrom = QStringLiteral("FROM"), kTo = QStringLiteral("TO"), kClosed = QStringLiteral("CLOSED"),
              kNote = QStringLiteral("NOTE"), kOn = QStringLiteral("ON"), kOff = QStringLiteral("OFF");
const QString kSlotNames[] = {QStringLiteral("SLOT1"), QStringLiteral("SLOT2")};

// A missing edge is written as JSON null, which readTime turns back into an empty optional, so a
// slot with no OFF keeps none after a round trip.
QJsonValue timeValue(const std::optional<int> &minutes)
{
    return minutes ? QJsonValue(QString::fromStdString(halden::calendar::timeText(*minutes))) : QJsonValue();
}

// A null clears `minutes` and succeeds; any other non-string fails and leaves it alone; a string
// sets it to parseTime's result and succeeds only where that parsed.
bool readTime(const QJsonValue &v, std::optional<int> &minutes)
{
    if (v.isNull()) {
        minutes.reset();
        return true;
    }
    if (!v.isString())
        return false;
    minutes = halden::calendar::parseTime(v.toString().toStdString());
    return minutes.has_value();
}

// An edge without a time reads "off": on at 08:00 with no off time gives "08:00-off".
QString hoursText(const std::optional<int> &on, const std::optional<int> &off)
{
    const auto text = [](const std::optional<int> &m) {
        return m ? QString::fromStdString(halden::calendar::timeText(*m)) : QStringLiteral("off");
    };
    return text(on) + QLatin1Char('-') + text(off);
}

} // namespace

QJsonArray exceptionsJson(const halden::calendar::Exceptions &list)
{
    QJsonArray a;
    for (const halden::calendar::Exception &e : list) {
        QJsonObject o;
        o.insert(kFrom, QString::fromStdString(halden::calendar::dateText(e.from)));
        o.insert(kTo, QString::fromStdString(halden::calendar::dateText(e.to)));
        if (e.closed)
            o.insert(kClosed, true);
        for (int slot : {1, 2})
            if (const auto &h = e.hours(slot)) {
                QJsonObject hours;
                hours.insert(kOn, timeValue(h->on));
                hours.insert(kOff, timeValue(h->off));
                o.insert(kSlotNames[slot - 1], hours);
            }
        if (!e.note.empty())
            o.insert(kNote, QString::fromStdString(e.note));
        a.append(o);
    }
    return a;
}

bool readExceptions(const QJsonValue &value, halden::calendar::Exceptions &list, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!value.isArray())
        return refuse(QStringLiteral("EXCEPTIONS is no list"));
    const QJsonArray a = value.toArray();
    // Checked before any entry is read, so a list that is too long is refused without parsing its
    // entries.
    if (size_t(a.size()) > halden::calendar::kMaxExceptions)
        return refuse(QStringLiteral("more than %1 exceptions").arg(halden::calendar::kMaxExceptions));
    halden::calendar::Exceptions read;
    for (int i = 0; i < a.size(); ++i) {
        // Entries are numbered from one in the reasons: the third element of the array is
        // "exception 3".
        const QString which = QStringLiteral("exception %1").arg(i + 1);
        if (!a.at(i).isObject())
            return refuse(which + QStringLiteral(" is no object"));
        const QJsonObject o = a.at(i).toObject();
        halden::calendar::Exception e;
        const auto from = halden::calendar::parseDate(o.value(kFrom).toString().toStdString());
        const auto to = halden::calendar::parseDate(o.value(kTo).toString().toStdString());
        if (!from || !to)
            return refuse(which + QStringLiteral(": FROM and TO must be dates (2027-12-24)"));
        e.from = *from;
        e.to = *to;
        const QJsonValue closed = o.value(kClosed);
        // An absent CLOSED means false; a present one must be a JSON boolean, so the string "true"
        // is refused.
        if (!closed.isUndefined() && !closed.isBool())
            return refuse(which + QStringLiteral(": CLOSED must be true or false"));
        e.closed = closed.toBool(false);
        for (int slot : {1, 2}) {
            const QJsonValue h = o.value(kSlotNames[slot - 1]);
            if (h.isUndefined())
                continue;
            halden::calendar::Hours hours;
            // A present slot needs both ON and OFF, even as null: {"ON":"08:00"} alone is refused.
            if (!h.isObject() || !h.toObject().contains(kOn) || !h.toObject().contains(kOff)
                || !readTime(h.toObject().value(kOn), hours.on) || !readTime(h.toObject().value(kOff), hours.off))
                return refuse(which + QStringLiteral(": %1 must be {\"ON\":\"HH:MM\"|null,\"OFF\":\"HH:MM\"|null}")
                                          .arg(kSlotNames[slot - 1]));
            (slot == 1 ? e.slot1 : e.slot2) = hours;
        }
        const QJsonValue note = o.value(kNote);
        if (!note.isUndefined() && !note.isString())
            return refuse(which + QStringLiteral(": NOTE must be text"));
        // An absent NOTE reads as empty text, matching exceptionsJson leaving an empty note out.
        e.note = note.toString().toStdString();
        read.push_back(e);
    }
    // Rules that span entries are left to problemOf on the fully read list; any text it returns
    // becomes the refusal reason.
    const std::string problem = halden::calendar::problemOf(read);
    if (!problem.empty())
        return refuse(QString::fromStdString(problem));
    // Only here is the caller's list replaced, so every refusal above leaves it as it was.
    list = read;
    return true;
}

QString exceptionText(const halden::calendar::Exception &e)
{
    QString text = QString::fromStdString(halden::calendar::dateText(e.from));
    // The TO date is shown only when its day differs from FROM's: a one-day exception shows a
    // single date.
    if (e.toDay() != e.fromDay())
        text += QStringLiteral("..") + QString::fromStdString(halden::calendar::dateText(e.to));
    if (e.closed)
        text += QStringLiteral(" closed");
    for (int slot : {1, 2})
        if (const auto &h = e.hours(slot))
            text += QStringLiteral(" slot %1 %2").arg(slot).arg(hoursText(h->on, h->off));
    if (!e.note.empty())
        text += QStringLiteral(" (") + safeBoardText(QString::fromStdString(e.note), int(halden::calendar::kMaxNoteLength))
                + QLatin1Char(')');
    return text;
}

} // namespace fleet
