// brimlet-send: Brimlet's three buttons from the shell, for scripts and fleets.
#include "board_text.h"
#include "board_time.h"
#include "command_message.h"
#include "desired_race.h"
#include "controller_settings.h"
#include "fleet_publisher.h"
#include "fleet_events.h"
#include "fleet_metrics.h"
#include "fleet_status.h"
#include "password_input.h"
#include "printable_text.h"
#include "sender_view.h"
#include "signed_envelope.h"
#include "send_options.h"
#include "platform/stop_signals.h"
#include "state_topic.h"
#include "desired_exceptions.h"
#include "desired_state.h"
#include "schedule_preview.h"
#include "zone_rules_qt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/terminal.h"

using namespace brimletsend;

namespace {

enum Exit {
    Sent = 0,
    Mismatch = 1,
    BrokerFailed = 2,
    NotConfirmed = 3,
    RetainedDoesNotVerify = 4,
    RetainedIsOlder = 5,
    Conflict = 6,
    NoCounterLeft = 7,
    StillSending = 8,  // the time-out came before the broker had sent every retained state
    CheckUnknown = 3,  // status --check: nothing could be checked (the plugin convention's UNKNOWN)
    Usage = 64,
    NoInput = 66
};

// One key per topic token: each costs a deliberate PBKDF2 run.
QMap<QString, QByteArray> keysFor(const QStringList &topics, const QString &password)
{
    QMap<QString, QByteArray> keys;
    for (const QString &t : topics)
        if (!keys.contains(t))
            keys.insert(t, fleet::signingKey(password, t));
    return keys;
}

// What a desired state's dry run shows for one topic: the state as it would
// be published (its body: the envelope's signature is left out) and the slot
// as the broker's desired state has it and as it would be.
void printDesiredDryRun(const QString &topic, const std::optional<SlotValues> &kept, const fleet::DesiredEdit &edit,
                        const QByteArray &sealed)
{
    QByteArray body;
    fleet::unverifiedBody(sealed, body);
    const QByteArray on = fleet::desiredTopic(topic).toUtf8();
    std::printf("%s\t%s\n", on.constData(), body.constData());
    const std::string before = kept ? halden::formatScheduleLine(fleet::requestedSchedule(*kept)) : "none";
    const std::string after = halden::formatScheduleLine(fleet::requestedSchedule(edit.values));
    std::printf("%s\tslot %d: %s -> %s%s\n", on.constData(), edit.slot, before.c_str(), after.c_str(),
                before == after ? " (no change)" : "");
}

int fail(int code, const std::string &message)
{
    std::fprintf(stderr, "brimlet-send: %s\n", message.c_str());
    return code;
}

void applyEdit(const halden::ScheduleEdit &e, SlotSettings &slot)
{
    halden::slot::applyEdit(e, slot);
    // As Brimlet sends it: a power-off time only together with a power-on time.
    applyRangeChecks(slot);
}

// status --check: a summary line, then one line per board in trouble; the
// exit status as monitoring plugins give it. A topic under which nothing
// reports is UNKNOWN, unless a board is CRITICAL.
int printCheck(const FleetStatus &status, const QStringList &silent, const QString &shortView = QString())
{
    int worst = 0;
    const QStringList lines = status.troubleLines(QDateTime::currentSecsSinceEpoch(), worst);
    // A view the broker had not finished sending cannot say OK.
    const bool unknown = (!silent.isEmpty() && worst < 2) || !shortView.isEmpty();
    const char *word = unknown ? "UNKNOWN" : worst == 2 ? "CRITICAL" : worst == 1 ? "WARNING" : "OK";
    std::printf("%s: %s%lld of %lld boards in trouble\n", word,
                shortView.isEmpty() ? "" : (shortView + QStringLiteral("; ")).toUtf8().constData(),
                static_cast<long long>(lines.size()), static_cast<long long>(status.boardCount()));
    for (const QString &pattern : silent)
        std::printf("UNKNOWN: no board reports its state on %s\n", fleet::safeBoardText(pattern, 400).toUtf8().constData());
    for (const QString &line : lines)
        std::printf("%s\n", fleet::safeBoardText(line, 400).toUtf8().constData());
    return unknown ? CheckUnknown : worst;
}

// How often --watch judges the boards again while nothing is published: a
// board misses its wake-up in silence.
constexpr int kWatchTickMs = 5000;
// How long --watch gathers changes before it draws them.
constexpr int kRedrawAfterMs = 200;

// The boards' retained states under `topics`, printed once, or (--watch)
// again at every change and every few seconds until SIGINT, SIGTERM or SIGHUP.
int showStatus(const SendOptions &o, const QStringList &topics, const QHostAddress &address, quint16 port,
               const BrokerSecurity &security, const QString &password)
{
    for (const QString &line : brokerSecurityWarnings(security))
        std::fprintf(stderr, "brimlet-send: %s\n", line.toUtf8().constData());
    FleetStatus status(topics);
    fleet::ConditionRules rules;
    rules.graceS = qint64(o.graceMinutes) * 60;
    status.setRules(rules);
    status.setPassword(password);
    QStringList boards;
    for (const std::string &b : o.boards)
        boards << QString::fromStdString(b);
    FleetPublisher reader(address, port, security);
    const bool terminal = outputIsTerminal();
    bool retainedIn = false;
    ConditionEvents events;
    const auto show = [&] {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (o.check)
            return;
        if (o.events) {
            for (const QString &line : events.update(status.model(), now.toSecsSinceEpoch()))
                std::printf("%s\n", line.toUtf8().constData());
        } else if (o.prometheus) {
            std::fputs(prometheusText(status.model(), now.toSecsSinceEpoch()).toUtf8().constData(), stdout);
        } else if (o.json) {
            status.eachJsonLine(now.toSecsSinceEpoch(), [](const QString &line) {
                std::fputs(line.toUtf8().constData(), stdout);
                std::fputc('\n', stdout);
            });
        } else {
            // A terminal is redrawn in place; a file or pipe gets one table
            // after another, a blank line between them.
            if (o.watch && terminal)
                std::fputs("\033[H\033[2J", stdout);
            else if (o.watch)
                std::fputs("\n", stdout);
            if (!boards.isEmpty()) {
                for (const QString &board : boards) {
                    const QString text = status.details(board, now);
                    if (text.isEmpty())
                        std::printf("%s: no state under this name\n\n", fleet::safeBoardText(board).toUtf8().constData());
                    std::fputs(text.toUtf8().constData(), stdout);
                }
            } else {
                std::fputs(status.table(now, o.wide ? Layout::Wide : Layout::Narrow).toUtf8().constData(), stdout);
                // One slot, three names: said once, under the table that shows slots.
                if (o.wide)
                    std::printf("SLOT 1 is Brimlet's \"Remote TimeSlot1\", brimlet-send's slot1 and the board's "
                                "schedule 3; SLOT 2 is \"Remote TimeSlot2\", slot2, schedule 4\n");
            }
        }
        std::fflush(stdout);
    };
    qint64 statesRead = 0;
    // A table, the metrics and the events are of the whole fleet: drawn once
    // for a burst of changes (a command's answers), not once per board.
    QTimer soon;
    soon.setSingleShot(true);
    soon.setInterval(kRedrawAfterMs);
    QObject::connect(&soon, &QTimer::timeout, [&] { show(); });
    const auto onState = [&](const QString &topic, const QByteArray &payload) {
        ++statesRead;
        const QStringList changed = status.take(topic, payload);
        if (!retainedIn || changed.isEmpty())
            return;
        if (o.json) {
            for (const QString &line : status.jsonLinesOf(changed, QDateTime::currentSecsSinceEpoch()))
                std::printf("%s\n", line.toUtf8().constData());
            std::fflush(stdout);
        } else if (!soon.isActive()) {
            soon.start();
        }
    };
    QStringList silent;
    QTimer tick;
    tick.setInterval(kWatchTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!o.json)
            show();
    });
    const auto onRetained = [&] {
        retainedIn = true;
        // Never a short view without a word.
        if (reader.stillSending() && !o.check)
            std::fprintf(stderr, "brimlet-send: %s\n", RetainedMarker::stillSendingText(statesRead).toUtf8().constData());
        // A mistyped topic, or one the broker will not let us read, is said
        // once, not shown as an empty fleet.
        for (const QString &filter : reader.refusedFilters())
            std::fprintf(stderr, "brimlet-send: the broker refused to let us read %s\n",
                         fleet::safeBoardText(filter, 400).toUtf8().constData());
        silent = status.model().silentPatterns();
        if (!o.check)
            for (const QString &pattern : silent)
                std::fprintf(stderr, "brimlet-send: no board reports its state under %s\n",
                             fleet::safeBoardText(pattern, 400).toUtf8().constData());
        show();
        if (o.watch)
            tick.start();
    };
    StopSignals stopSignals([&reader] { reader.stop(); });
    const int code = reader.readStates(status.stateFilters(), onState, onRetained, o.watch, o.timeoutSeconds);
    if (code != 0 && o.check) {
        // The monitoring convention: what could not be checked is UNKNOWN.
        std::printf("UNKNOWN: broker %s:%u %s\n", address.toString().toUtf8().constData(), unsigned(port),
                    reader.failure().toUtf8().constData());
        return CheckUnknown;
    }
    if (code != 0)
        return fail(BrokerFailed, "broker " + address.toString().toStdString() + ":" + std::to_string(port) + " "
                                      + reader.failure().toStdString());
    if (o.check)
        return printCheck(status, silent,
                          reader.stillSending() ? RetainedMarker::stillSendingText(statesRead) : QString());
    if (!reader.refusedFilters().isEmpty())
        return BrokerFailed;
    if (reader.stillSending() && !o.watch)
        return StillSending;
    if (!silent.isEmpty())
        return NotConfirmed;
    for (const QString &board : boards)
        if (status.details(board, QDateTime::currentDateTimeUtc()).isEmpty())
            return NotConfirmed;
    return Sent;
}

// A topic's desired state as sent: the edit, what it was built on, its
// VERSION and where it stands in the messages.
struct DesiredSent {
    fleet::DesiredEdit edit;
    fleet::TopicView seen;
    qint64 version = 0;
    int index = 0;
};

// The desired state another sender published on `topic` (verified), if any.
std::optional<fleet::DesiredState> verifiedOther(const QString &topic, const QByteArray &payload,
                                                 const QByteArray &key)
{
    QByteArray body;
    fleet::DesiredState state;
    if (fleet::openEnvelope(fleet::desiredTopic(topic), payload, key, body) != fleet::EnvelopeCheck::Valid
        || !fleet::readDesiredBody(body, state))
        return std::nullopt;
    return state;
}

// A later state keeps this one's change when it verifies, is above it and
// asks for the same slot.
void watchForKeeping(fleet::DesiredRace &race, const QString &topic, const DesiredSent &sent, const QByteArray &key)
{
    const fleet::DesiredEdit edit = sent.edit;
    const qint64 version = sent.version;
    race.keptBy([topic, edit, version, key](const QByteArray &later) {
        const std::optional<fleet::DesiredState> state = verifiedOther(topic, later, key);
        if (!state || state->version <= version)
            return false;
        const std::optional<SlotValues> &slot = edit.slot == 1 ? state->slot1 : state->slot2;
        return slot && fleet::sameRecord(fleet::requestedSchedule(*slot), fleet::requestedSchedule(edit.values));
    });
}

// Where this state replaced another that came in unseen, builds the edit on
// that one, above both, for sending again; true when there is any.
bool rebuildOnOthers(std::map<QString, fleet::DesiredRace> &races, std::map<QString, DesiredSent> &sent,
                     const QMap<QString, QByteArray> &keys, QList<FleetPublisher::Outgoing> &messages)
{
    bool again = false;
    for (auto &[topic, race] : races) {
        if (race.verdict() != fleet::DesiredRace::Verdict::ChangedBefore
            || !verifiedOther(topic, race.other(), keys[topic]))
            continue;
        DesiredSent &s = sent[topic];
        fleet::TopicView on = s.seen;
        on.desiredPayload = race.other();
        fleet::DesiredEdit edit = s.edit;
        edit.nowMs = QDateTime::currentMSecsSinceEpoch();
        edit.above = std::max(s.version, fleet::claimedDesiredVersion(race.other()));
        QByteArray sealed;
        qint64 version = 0;
        if (fleet::buildDesired(topic, on, keys[topic], edit, sealed, version) != fleet::DesiredBuild::Built)
            continue;
        std::fprintf(stderr,
                     "brimlet-send: another desired state (VERSION %lld) came to %s/desired meanwhile; sending this "
                     "change again on top of it (VERSION %lld)\n",
                     static_cast<long long>(fleet::claimedDesiredVersion(race.other())),
                     halden::printableText(topic.toStdString()).c_str(), static_cast<long long>(version));
        s.version = version;
        const QByteArray earlier = messages[s.index].payload;
        messages[s.index].payload = sealed;
        race = fleet::DesiredRace(on.desiredPayload, sealed);
        race.alsoOurs(earlier);
        watchForKeeping(race, topic, s, keys[topic]);
        again = true;
    }
    return again;
}

// One line for each topic whose desired state is not the one the broker
// keeps (nor kept inside a later one), or may not be; true when there was any.
bool reportRaces(const std::map<QString, fleet::DesiredRace> &races)
{
    bool any = false;
    for (const auto &[topic, race] : races) {
        const std::string where = halden::printableText(topic.toStdString()) + "/desired";
        const std::string other = std::to_string(fleet::claimedDesiredVersion(race.other()));
        switch (race.verdict()) {
        case fleet::DesiredRace::Verdict::Ours:
            continue;
        case fleet::DesiredRace::Verdict::NotSeenYet:
            std::fprintf(stderr, "brimlet-send: conflict: the desired state sent on %s did not come back; whether "
                                 "the broker keeps it is not known (brimlet-send status shows what it keeps)\n",
                         where.c_str());
            break;
        case fleet::DesiredRace::Verdict::ChangedBefore:
            std::fprintf(stderr, "brimlet-send: conflict: another desired state (VERSION %s) came to %s while this "
                                 "one was built; this one replaced it without its change: run again to build on "
                                 "the latest\n",
                         other.c_str(), where.c_str());
            break;
        case fleet::DesiredRace::Verdict::KeptInLater:
            continue;
        case fleet::DesiredRace::Verdict::ReplacedAfter:
            std::fprintf(stderr, "brimlet-send: conflict: another desired state (VERSION %s) replaced this one on "
                                 "%s; it is what the boards follow: run again to add this change to it\n",
                         other.c_str(), where.c_str());
            break;
        }
        any = true;
    }
    return any;
}

// The broker a sender reads and writes: where, as what, how long to try.
struct BrokerPlace {
    QHostAddress address;
    QString host; // as the settings or options give it, for messages
    quint16 port = 0;
    BrokerSecurity security;
    int timeoutSeconds = 5;
};

// Every desired state and board state retained under the view's topics,
// taken into it; -1 when read, else the exit status (the reason said).
int readRetained(fleet::SenderView &view, const BrokerPlace &broker)
{
    FleetPublisher reader(broker.address, broker.port, broker.security);
    qint64 read = 0;
    if (reader.readStates(
            view.filters(),
            [&view, &read](const QString &t, const QByteArray &p) {
                ++read;
                view.take(t, p);
            },
            [] {}, false, broker.timeoutSeconds)
        == 0) {
        // A VERSION or SEQ counted from part of the fleet could be one a
        // board already took.
        if (reader.stillSending())
            return fail(StillSending, "broker " + broker.host.toStdString() + ":" + std::to_string(broker.port) + ": "
                                          + RetainedMarker::stillSendingText(read).toStdString()
                                          + "; nothing was sent (--timeout gives it longer)");
        return -1;
    }
    return fail(BrokerFailed, "broker " + broker.host.toStdString() + ":" + std::to_string(broker.port) + " "
                                  + reader.failure().toStdString());
}

// exception list: each topic's exceptions, as its retained desired state
// holds them where that verifies with the password.
int listExceptions(const QStringList &topics, const BrokerPlace &broker, const QMap<QString, QByteArray> &keys)
{
    fleet::SenderView view(topics);
    if (const int code = readRetained(view, broker); code >= 0)
        return code;
    for (const QString &topic : topics) {
        const fleet::TopicView seen = view.view(topic, keys[topic]);
        const std::string where = halden::printableText(topic.toStdString()) + "/desired";
        const std::optional<fleet::DesiredState> state = fleet::retainedDesired(topic, seen, keys[topic]);
        if (!seen.desiredPayload.isEmpty() && !state) {
            std::printf("%s: a desired state that does not verify with this password\n", where.c_str());
            continue;
        }
        if (!state || state->exceptions.empty()) {
            std::printf("%s: no exceptions\n", where.c_str());
            continue;
        }
        std::printf("%s: VERSION %lld%s%s\n", where.c_str(), static_cast<long long>(state->version),
                    state->tz.isEmpty() ? "" : ", ", state->tz.toUtf8().constData());
        for (const halden::calendar::Exception &e : state->exceptions)
            std::printf("  %s\n", fleet::exceptionText(e).toUtf8().constData());
    }
    return Sent;
}

// schedule preview: each board's next days, as it will do them.
int previewSchedules(const QStringList &topics, const BrokerPlace &broker, const QMap<QString, QByteArray> &keys,
                     int days)
{
    fleet::SenderView view(topics);
    if (const int code = readRetained(view, broker); code >= 0)
        return code;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::map<QString, halden::calendar::Exceptions> exceptions;
    for (const QString &topic : topics) {
        const fleet::TopicView seen = view.view(topic, keys[topic]);
        if (const auto state = fleet::retainedDesired(topic, seen, keys[topic]))
            exceptions[topic] = state->exceptions;
        else if (!seen.desiredPayload.isEmpty())
            std::fprintf(stderr, "brimlet-send: the desired state on %s/desired does not verify with this password: "
                                 "its exceptions are left out\n",
                         halden::printableText(topic.toStdString()).c_str());
    }
    int shown = 0;
    for (const fleet::JudgedBoard &j : view.model().judged(now)) {
        const fleet::FleetBoard &b = *j.board;
        const fleet::BoardState *known = b.lastKnown();
        if (!b.readable || !known)
            continue;
        std::printf("%s/%s%s\n", fleet::safeBoardText(b.topic).toUtf8().constData(),
                    fleet::safeBoardText(known->board).toUtf8().constData(),
                    known->tz.isEmpty() ? "" : (" (" + fleet::safeBoardText(known->tz, 64) + ")").toUtf8().constData());
        for (const QString &line : fleet::schedulePreview(*known, exceptions[b.topic], now, days))
            std::printf("%s\n", line.toUtf8().constData());
        ++shown;
    }
    if (shown == 0)
        return fail(NotConfirmed, "no board reports its state under the topics given");
    return Sent;
}

// The command password from where the options say; -1 when read, else the
// exit status (the reason said).
int readPassword(const SendOptions &o, std::string &password)
{
    switch (o.passwordSource) {
    case PasswordSource::File:
        switch (firstLineOfFile(o.passwordFile, password)) {
        case PasswordRead::Ok: break;
        case PasswordRead::TooLong:
            return fail(NoInput, "the first line of the password file " + halden::printableText(o.passwordFile)
                                     + " is longer than " + std::to_string(kMaxPasswordLength) + " bytes");
        default: return fail(NoInput, "cannot read the password file " + halden::printableText(o.passwordFile));
        }
        if (password.empty())
            return fail(NoInput, "the password file " + halden::printableText(o.passwordFile)
                                     + " holds no password (its first line is empty); nothing was sent");
        break;
    case PasswordSource::Stdin:
        switch (firstLineOf(stdin, password)) {
        case PasswordRead::Ok: break;
        case PasswordRead::TooLong:
            return fail(NoInput, "the password on standard input is longer than "
                                     + std::to_string(kMaxPasswordLength) + " bytes");
        default: return fail(NoInput, "cannot read the password from standard input");
        }
        if (password.empty())
            return fail(NoInput, "no password on standard input (its first line is empty); nothing was sent");
        break;
    case PasswordSource::Terminal:
        switch (askOnTerminal(password)) {
        case PasswordRead::Ok: break;
        case PasswordRead::Mismatch: return fail(Mismatch, "the two passwords differ; nothing was sent");
        case PasswordRead::NoAnswer: return fail(NoInput, "no password was given; nothing was sent");
        case PasswordRead::TooLong:
            return fail(NoInput, "the password is longer than " + std::to_string(kMaxPasswordLength) + " bytes");
        default: return fail(Usage, "no terminal to ask the password on: use --password-file or --password-stdin");
        }
        break;
    }

    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    keepSecretsOutOfCoreDumps();
    std::vector<std::string> args = utf8Arguments(argc, argv);
    if (!args.empty())
        args.erase(args.begin());
    SendOptions o;
    std::string error;
    if (!parseSendOptions(args, o, error))
        return fail(Usage, halden::printableText(error));
    // An exception goes into the desired state, by its rules.
    const bool exceptionEdit = o.command == Command::Exception && o.exceptionAction != ExceptionAction::List;
    if (exceptionEdit)
        o.desired = true;
    if (o.command == Command::Help) {
        std::fputs(usageText(), stdout);
        return Sent;
    }
    QCoreApplication app(argc, argv);
    if (o.tz && *o.tz != "none"
        && (!fleet::isZoneName(QString::fromStdString(*o.tz)) || !halden::zoneRules(QString::fromStdString(*o.tz))))
        return fail(Usage, "unknown time zone '" + halden::printableText(*o.tz)
                               + "' (an IANA name such as Europe/Berlin, or none)");

    // The settings file: named, or ./Brimlet.ini when there is one.
    const std::string configPath = o.config.value_or(settingsFileName);
    const QFileInfo config(QString::fromLocal8Bit(configPath.c_str()));
    ControllerSettings settings;
    if (o.config || config.exists()) {
        if (!config.isFile() || !config.isReadable())
            return fail(NoInput, "cannot read the settings file " + halden::printableText(configPath));
        settings = loadSettings(configPath.c_str());
    }
    if (o.host)
        settings.host = QString::fromStdString(*o.host);
    if (o.port)
        settings.port = static_cast<quint16>(*o.port);
    QStringList topics;
    for (const std::string &t : o.topics)
        topics << QString::fromStdString(t);
    if (topics.isEmpty())
        topics << settings.topicToken;
    // status reads many topics at once by MQTT's wildcards.
    if (o.command == Command::Status)
        for (const QString &t : topics)
            if (!fleet::topicPatternProblem(t).isEmpty())
                return fail(Usage, "topic '" + halden::printableText(t.toStdString()) + "' "
                                       + fleet::topicPatternProblem(t).toStdString());
    if (o.confirm || o.desired || o.sign)
        for (const QString &t : topics)
            if (!fleet::topicTokenProblem(t).isEmpty())
                return fail(Usage, "topic '" + halden::printableText(t.toStdString()) + "' has a wildcard: no board "
                                       + (o.confirm ? "reports under it, so it cannot be confirmed"
                                                    : "reports under it; name each topic (status reads patterns)"));
    BrokerSecurity security = settings.security;
    if (o.mqttUser)
        security.user = QString::fromStdString(*o.mqttUser);
    if (o.mqttCaFile)
        security.caFile = QString::fromStdString(*o.mqttCaFile);
    else if (security.caFileEmpty)
        return fail(Usage, "MqttCaFile in " + halden::printableText(configPath)
                               + " is empty: name the CA file (or give --mqtt-ca-file), or remove the key for plain TCP");
    if (o.mqttPasswordFile) {
        std::string secret;
        if (firstLineOfFile(*o.mqttPasswordFile, secret) != PasswordRead::Ok)
            return fail(NoInput, "cannot read the broker password file " + halden::printableText(*o.mqttPasswordFile));
        security.password = QString::fromStdString(secret);
    }
    const QHostAddress address(settings.host);
    if (address.isNull())
        return fail(Usage, "host '" + halden::printableText(settings.host.toStdString()) + "' is not a numeric address");
    if (o.command == Command::Status) {
        // A password given checks the states; none is asked for.
        std::string password;
        if (o.passwordSource != PasswordSource::Terminal) {
            const int read = readPassword(o, password);
            if (read >= 0)
                return read;
        }
        return showStatus(o, topics, address, settings.port, security,
                          QString::fromUtf8(password.data(), int(password.size())));
    }

    std::string password;
    const int read = readPassword(o, password);
    if (read >= 0)
        return read;
    const QString typed = QString::fromUtf8(password.data(), static_cast<int>(password.size()));
    const BrokerPlace broker{address, settings.host, settings.port, security, o.timeoutSeconds};
    if (o.command == Command::Exception && !exceptionEdit)
        return listExceptions(topics, broker, keysFor(topics, typed));
    if (o.command == Command::Schedule)
        return previewSchedules(topics, broker, keysFor(topics, typed), o.previewDays);
    const QString name = QString::fromLatin1(o.command == Command::Edid ? "EDID"
                                             : o.command == Command::Slot1 ? "SLOT1" : "SLOT2");
    SlotSettings slot = o.command == Command::Slot2 ? settings.timeSlot2 : settings.timeSlot1;
    applyEdit(o.edit, slot);
    const QString text = o.command == Command::Edid ? composeEdidCommand(typed) : composeSlotCommand(name, slot, typed);
    const QByteArray payload = commandPayload(text);

    if (o.dryRun && !o.desired) {
        // The digest opens the board as well as the password does: shown
        // only when asked for by name.
        const QByteArray shown = o.showDigest ? payload : commandPayload(withDigestMasked(text));
        for (const QString &topic : topics)
            std::printf("%s\t%s\n", topic.toUtf8().constData(), shown.constData());
        return Sent;
    }
    for (const QString &line : brokerSecurityWarnings(security))
        std::fprintf(stderr, "brimlet-send: %s\n", line.toUtf8().constData());
    QStringList expected;
    for (const std::string &board : o.expected)
        expected << QString::fromStdString(board);
    fleet::Confirmation confirmation(topics, expected, payload);
    // The boards sign their states with the key: derived only where a state
    // is read or a message is signed.
    QMap<QString, QByteArray> keys;
    if (o.confirm || o.desired || o.sign)
        keys = keysFor(topics, typed);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        confirmation.setKey(it.key(), it.value());
    QList<FleetPublisher::Outgoing> messages;
    // Each topic's desired state, watched for another sender's at the same time.
    std::map<QString, fleet::DesiredRace> races;
    std::map<QString, DesiredSent> desiredSent;
    if (o.desired || o.sign) {
        // What each topic holds decides the VERSION or SEQ, and for a desired
        // state the slot that stays as it is.
        fleet::SenderView view(topics);
        if (const int code = readRetained(view, broker); code >= 0)
            return code;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const QString &topic : topics) {
            const QByteArray &key = keys[topic];
            const fleet::TopicView seen = view.view(topic, key);
            const std::string where = halden::printableText(topic.toStdString());
            QByteArray sealed;
            if (o.desired) {
                fleet::DesiredEdit edit;
                edit.slot = exceptionEdit ? 0 : o.command == Command::Slot1 ? 1 : 2;
                if (exceptionEdit && o.exceptionAction == ExceptionAction::Add)
                    edit.addException = o.exception;
                if (exceptionEdit && o.exceptionAction == ExceptionAction::Remove)
                    edit.removeException = o.exception.from;
                // The fields not given stay as the fleet's desired slot has
                // them; only a topic without one starts from the settings file.
                edit.values = slot;
                const std::optional<SlotValues> kept =
                    exceptionEdit ? std::nullopt : fleet::retainedDesiredSlot(topic, seen, key, edit.slot);
                if (kept) {
                    SlotSettings onKept;
                    static_cast<SlotValues &>(onKept) = *kept;
                    applyEdit(o.edit, onKept);
                    edit.values = onKept;
                }
                edit.nowMs = now;
                edit.replaceUnverified = o.replaceUnverified;
                if (o.tz)
                    edit.tz = *o.tz == "none" ? QString() : QString::fromStdString(*o.tz);
                qint64 version = 0;
                QString why;
                switch (fleet::buildDesired(topic, seen, key, edit, sealed, version, &why)) {
                case fleet::DesiredBuild::Built: break;
                case fleet::DesiredBuild::ExceptionsRefused:
                    return fail(Usage, "the exceptions of " + where + "/desired would be "
                                           + halden::printableText(why.toStdString()) + "; nothing was sent");
                case fleet::DesiredBuild::NoSuchException:
                    return fail(Usage, "no exception of " + where + "/desired starts on "
                                           + halden::calendar::dateText(o.exception.from) + "; nothing was sent");
                case fleet::DesiredBuild::RetainedDoesNotVerify:
                    return fail(RetainedDoesNotVerify,
                                "the desired state retained on " + where
                                    + "/desired does not verify with this password; nothing was sent"
                                      " (--replace-unverified replaces it)");
                case fleet::DesiredBuild::RetainedIsOlder:
                    return fail(RetainedIsOlder,
                                "the desired state retained on " + where + "/desired (VERSION "
                                    + std::to_string(fleet::claimedDesiredVersion(seen.desiredPayload))
                                    + ") is older than VERSION " + std::to_string(seen.highestApplied)
                                    + " that its boards applied: an old state was put back; publish the latest "
                                      "desired state again; nothing was sent");
                case fleet::DesiredBuild::NoCounterLeft:
                    return fail(NoCounterLeft, "the boards on " + where
                                                   + " report a VERSION no sender makes; nothing was sent");
                }
                if (o.dryRun) {
                    printDesiredDryRun(topic, kept, edit, sealed);
                    continue;
                }
                desiredSent[topic] = {edit, seen, version, messages.size()};
                messages << FleetPublisher::Outgoing{fleet::desiredTopic(topic), sealed, 1, true};
                watchForKeeping(races.emplace(topic, fleet::DesiredRace(seen.desiredPayload, sealed)).first->second,
                                topic, desiredSent[topic], key);
            } else {
                const qint64 seq = fleet::nextCounter(now, seen.highestSeq);
                if (seq == 0)
                    return fail(NoCounterLeft,
                                "the boards on " + where + " report a SEQ no sender makes; nothing was sent");
                if (seen.verifiedBoards == 0)
                    std::fprintf(stderr,
                                 "brimlet-send: no board on %s reports a state that verifies: nothing can confirm "
                                 "this command or correct its SEQ (a board that took a higher one refuses it)\n",
                                 where.c_str());
                const QString body = o.command == Command::Edid ? composeSignedEdidBody(seq, now)
                                                                : composeSignedSlotBody(name, slot, seq, now);
                sealed = fleet::sealEnvelope(topic, commandPayload(body), key);
                messages << FleetPublisher::Outgoing{topic, sealed, 0, false};
            }
            confirmation.setPayload(topic, sealed);
        }
        confirmation.setCatchUp(o.desired);
        if (o.dryRun)
            return Sent;
    } else {
        for (const QString &topic : topics)
            messages << FleetPublisher::Outgoing{topic, payload, 0, false};
    }

    // Another sender's desired state that this one replaced unseen is built on
    // and sent again, above both, a few times at most; then the boards follow
    // one state that holds both changes.
    const int kMaxRounds = 3;
    // The states were still coming when the last round's command went out.
    bool shortView = false;
    for (int round = 1;; ++round) {
        FleetPublisher publisher(address, settings.port, security);
        if (o.confirm)
            publisher.confirmWith(confirmation, o.waitSeconds);
        for (auto &[topic, race] : races)
            publisher.watchDesired(fleet::desiredTopic(topic), race);
        const int code = publisher.publish(messages, o.timeoutSeconds);
        shortView = publisher.stillSending();
        if (code != 0)
            return fail(BrokerFailed, "broker " + settings.host.toStdString() + ":" + std::to_string(settings.port)
                                          + " " + publisher.failure().toStdString());
        if (round == kMaxRounds || !rebuildOnOthers(races, desiredSent, keys, messages))
            break;
        // The command is another now; the boards are heard from again.
        confirmation = fleet::Confirmation(topics, expected, payload);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            confirmation.setKey(it.key(), it.value());
        for (const auto &[topic, sent] : desiredSent)
            confirmation.setPayload(topic, messages[sent.index].payload);
        confirmation.setCatchUp(true);
    }
    const bool conflict = reportRaces(races);
    if (!o.confirm)
        return conflict ? Conflict : Sent;
    // One line a board: its name, the topic it is under, what became of the
    // command (room for our own words around what the board said).
    const std::vector<fleet::Confirmation::Row> rows = confirmation.rows();
    for (const fleet::Confirmation::Row &row : rows)
        std::printf("%s\t%s\t%s\n", fleet::safeBoardText(row.board).toUtf8().constData(),
                    fleet::safeBoardText(row.topic).toUtf8().constData(),
                    fleet::safeBoardText(row.text, 2 * fleet::kBoardTextMax).toUtf8().constData());
    if (std::none_of(rows.begin(), rows.end(), [](const fleet::Confirmation::Row &r) { return r.counts; }))
        std::fprintf(stderr, "brimlet-send: %s; nothing was confirmed (--expect BOARD names a board to wait for)\n",
                     confirmation.summary(name).toUtf8().constData());
    if (shortView)
        std::fprintf(stderr, "brimlet-send: %s before the command went out: boards not read then may be missing "
                             "above\n",
                     RetainedMarker::stillSendingText(confirmation.boardsSeenBefore()).toUtf8().constData());
    if (conflict)
        return Conflict;
    if (shortView)
        return StillSending;
    return confirmation.allApplied() ? Sent : NotConfirmed;
}
