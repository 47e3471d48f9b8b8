/*
 * Turns brimlet-send's argument list into a SendOptions, or into one error line for the caller to
 * print. parseSendOptions reads the arguments left to right: the first bare word picks the
 * command, and later bare words are the boards of status or the action of schedule and exception.
 * Flags are set directly, and options that take a value are checked by range or board-name rules
 * as they come. An exception's own options collect in an ExceptionOptions and are checked only at
 * the end by exceptionFrom, once the action is known. Each command then rejects the options that
 * belong to another command, and usageText holds the help these rules follow.
 */
#include "send_options.h"

#include "number_syntax.h"
#include "state_topic.h"

#include <QString>

namespace brimletsend {

namespace {

// The options that consume the next argument as their value. Schedule-edit options are recognised
// through halden::isScheduleOption, so "--on", "--off" and "--days" can only get past this check
// that way, since they are not in the explicit list.
bool needsValue(const std::string &option)
{
    return option == "--config" || option == "--host" || option == "--port" || option == "--topic"
        || option == "--password-file" || option == "--timeout" || option == "--mqtt-user"
        || option == "--mqtt-password-file" || option == "--mqtt-ca-file" || option == "--wait"
        || option == "--expect" || option == "--tz" || option == "--grace" || option == "--from" || option == "--to"
        || option == "--note" || option == "--slot" || halden::isScheduleOption(option);
}

// Reads a whole number between low and high, both included, into out. parseNumber is given high as
// its bound, and a value below low is refused here. For example, "--port 0" gives v = 0, which is
// below 1, so it fails, and out keeps its old value whenever the result is false.
bool numberIn(const std::string &text, unsigned long low, unsigned long high, int &out)
{
    unsigned long v = 0;
    if (!halden::parseNumber(text, high, v) || v < low)
        return false;
    // Every caller passes a high of at most 65535, so the narrowing to int keeps the value.
    out = static_cast<int>(v);
    return true;
}

// An exception's options, checked: its dates, closed or its hours (HH:MM, or
// "off" where that edge does not fire), for slot 1, 2 or both.
struct ExceptionOptions {
    // Each field is set only when its option was given, so an empty optional means "not given",
    // and that is different from an empty string.
    std::optional<std::string> from, to, on, off, slot, note;
    bool closed = false;
    // Set by the first bare word after schedule or exception, so that a second bare word is
    // rejected as unexpected.
    bool actionGiven = false;
};

// Builds e from the collected exception options for add or remove, and returns false with error
// set on the first problem found. List never comes here. Both dates are always parsed. Remove
// keeps only the dates, and add also takes closed or the hours, the slots and the note, and is
// then checked by calendar::problemOf.
bool exceptionFrom(const ExceptionOptions &x, ExceptionAction action, halden::calendar::Exception &e, std::string &error)
{
    namespace calendar = halden::calendar;
    if (!x.from) {
        error = std::string("exception ") + (action == ExceptionAction::Add ? "add" : "remove")
              + " needs --from YYYY-MM-DD";
        return false;
    }
    const auto from = calendar::parseDate(*x.from);
    // A missing --to means a one-day exception, so it takes the value of --from.
    const auto to = calendar::parseDate(x.to.value_or(*x.from));
    if (!from || !to) {
        // If --to is absent, both dates come from the same text and fail together, so a good from
        // with a bad to can only happen when --to was given. That makes dereferencing x.to here
        // sound.
        error = "bad date '" + (!from ? *x.from : *x.to) + "' (YYYY-MM-DD, a day that exists)";
        return false;
    }
    e.from = *from;
    e.to = *to;
    if (action == ExceptionAction::Remove) {
        // Remove names an exception only by its first day, so any other exception option is an
        // error, even though e.to has already been filled.
        if (x.to || x.on || x.off || x.slot || x.note || x.closed) {
            error = "exception remove takes only --from (the day the exception starts)";
            return false;
        }
        return true;
    }
    const bool hours = x.on || x.off;
    // Add needs exactly one of closed or hours. Both given and neither given land here, and the
    // message tells the two cases apart.
    if (x.closed == hours) {
        error = x.closed ? "give --closed or special hours (--on, --off), not both"
                         : "give --closed, or special hours with --on and --off";
        return false;
    }
    if (x.slot && x.closed) {
        error = "--slot belongs to special hours: a closed day has no power-on in either slot";
        return false;
    }
    if (hours) {
        calendar::Hours h;
        // Sets h.on from --on and h.off from --off. An edge that is not given, or given as "off",
        // keeps Hours' default and so does not fire. For example, "--on 08:00 --off off" sets only
        // h.on.
        for (const auto &[given, out] : {std::pair{x.on, &h.on}, std::pair{x.off, &h.off}}) {
            if (!given || *given == "off")
                continue;
            *out = calendar::parseTime(*given);
            if (!*out) {
                error = "bad time '" + *given + "' (HH:MM, or off)";
                return false;
            }
        }
        // With no --slot the hours go to both slots. "1" fills only slot1, "2" fills only slot2,
        // and "both" fills both through the two tests below.
        const std::string slot = x.slot.value_or("both");
        if (slot != "1" && slot != "2" && slot != "both") {
            error = "bad slot '" + slot + "' (1, 2 or both)";
            return false;
        }
        if (slot != "2")
            e.slot1 = h;
        if (slot != "1")
            e.slot2 = h;
    }
    e.closed = x.closed;
    e.note = x.note.value_or("");
    // The same rules the calendar applies to a whole list, run on a list of just this one
    // exception.
    const std::string problem = calendar::problemOf({e});
    if (!problem.empty()) {
        // Only the text after the first ": " of the problem is kept, so a message of the form
        // "prefix: reason" becomes "reason".
        error = problem.substr(problem.find(": ") + 2);
        return false;
    }
    return true;
}

} // namespace

// Fills o from args and returns true, or returns false with a message in error. The second phase,
// after the loop, checks which options go with which command. It depends on flags that record
// whether an option was given, such as graceGiven, waitGiven and scheduleOptionGiven, because the
// values alone cannot tell a default from a value the user typed. o is only added to, so any
// defaults must already be set in it by the caller.
bool parseSendOptions(const std::vector<std::string> &args, SendOptions &o, std::string &error)
{
    bool passwordChosen = false, commandGiven = false, scheduleOptionGiven = false;
    // The first schedule option seen, kept so that errors can name it.
    std::string scheduleOption;
    ExceptionOptions x;
    // Options may stand before the command as well as after it, as people
    // type them ("brimlet-send --config F slot1").
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &opt = args[i];
        // Help wins as soon as it is reached, and the arguments after it are not read. An error in
        // an earlier argument still returns first.
        if (opt == "--help" || opt == "-h") {
            o.command = Command::Help;
            return true;
        }
        // An empty argument is treated as a bare word, so it is refused as a command or checked as
        // a board name.
        if (opt.empty() || opt[0] != '-') {
            // After status, every bare word is a BOARD, and each one must pass the same
            // one-topic-level check as --expect.
            if (commandGiven && o.command == Command::Status) {
                if (!fleet::boardNameProblem(QString::fromStdString(opt)).isEmpty()) {
                    error = "'" + opt + "' names no board (a board name is one topic level)";
                    return false;
                }
                o.boards.push_back(opt);
                continue;
            }
            // Schedule accepts exactly one action word, "preview". A second bare word falls
            // through to "unexpected argument".
            if (commandGiven && o.command == Command::Schedule && !x.actionGiven) {
                if (opt != "preview") {
                    error = "unknown schedule command '" + opt + "' (preview)";
                    return false;
                }
                x.actionGiven = true;
                continue;
            }
            // The first bare word after exception is its action. The default ExceptionAction is
            // kept only when no action is given, and that case is refused after the loop.
            if (commandGiven && o.command == Command::Exception && !x.actionGiven) {
                if (opt == "add")
                    o.exceptionAction = ExceptionAction::Add;
                else if (opt == "list")
                    o.exceptionAction = ExceptionAction::List;
                else if (opt == "remove")
                    o.exceptionAction = ExceptionAction::Remove;
                else {
                    error = "unknown exception command '" + opt + "' (add, list or remove)";
                    return false;
                }
                x.actionGiven = true;
                continue;
            }
            // Only status takes further bare words, so for slot1, slot2 and edid any second bare
            // word ends up here.
            if (commandGiven) {
                error = "unexpected argument '" + opt + "' after the command";
                return false;
            }
            if (opt == "slot1")
                o.command = Command::Slot1;
            else if (opt == "slot2")
                o.command = Command::Slot2;
            else if (opt == "edid")
                o.command = Command::Edid;
            else if (opt == "status")
                o.command = Command::Status;
            else if (opt == "exception")
                o.command = Command::Exception;
            else if (opt == "schedule")
                o.command = Command::Schedule;
            else {
                error = "unknown command '" + opt + "' (slot1, slot2, edid, status, exception or schedule)";
                return false;
            }
            commandGiven = true;
            continue;
        }
        if (opt == "--dry-run") {
            o.dryRun = true;
            continue;
        }
        if (opt == "--show-digest") {
            o.showDigest = true;
            continue;
        }
        if (opt == "--confirm") {
            o.confirm = true;
            continue;
        }
        if (opt == "--desired") {
            o.desired = true;
            continue;
        }
        if (opt == "--replace-unverified") {
            o.replaceUnverified = true;
            continue;
        }
        if (opt == "--signed") {
            o.sign = true;
            continue;
        }
        if (opt == "--json") {
            o.json = true;
            continue;
        }
        if (opt == "--watch") {
            o.watch = true;
            continue;
        }
        if (opt == "--check") {
            o.check = true;
            continue;
        }
        if (opt == "--wide") {
            o.wide = true;
            continue;
        }
        if (opt == "--events") {
            o.events = true;
            continue;
        }
        if (opt == "--prometheus") {
            o.prometheus = true;
            continue;
        }
        if (opt == "--closed") {
            x.closed = true;
            continue;
        }
        // Stdin and file are exclusive in either order. The same check under --password-file
        // covers the other order.
        if (opt == "--password-stdin") {
            if (passwordChosen) {
                error = "give only one of --password-file and --password-stdin";
                return false;
            }
            passwordChosen = true;
            o.passwordSource = PasswordSource::Stdin;
            continue;
        }
        // Refused by name instead of as an unknown option, so that the message can say where a
        // password may come from.
        if (opt == "--password") {
            error = "a password is never taken from the command line: use --password-file, --password-stdin or the prompt";
            return false;
        }
        if (!needsValue(opt)) {
            error = "unknown option '" + opt + "'";
            return false;
        }
        // An option that needs a value cannot be last. The next argument is taken as given, even
        // if it starts with "-", so "--host --port" sets the host to "--port".
        if (i + 1 >= args.size()) {
            error = "option " + opt + " needs a value";
            return false;
        }
        // Which meaning --on, --off and --days get depends on the command seen so far. "exception
        // add --on 08:00" fills x.on, but "--on 08:00 exception add" takes --on as a schedule
        // option, because the command was not known yet, and the exception checks then reject it.
        const std::string &value = args[++i];
        // An exception's --on and --off are its special hours, not a slot edit.
        if (commandGiven && o.command == Command::Exception && (opt == "--on" || opt == "--off")) {
            (opt == "--on" ? x.on : x.off) = value;
        } else if (commandGiven && o.command == Command::Schedule && opt == "--days") {
            // Only under schedule does --days mean a number of preview days. Elsewhere it is a
            // schedule option.
            if (!numberIn(value, 1, 366, o.previewDays)) {
                error = "bad number of days '" + value + "' (1-366)";
                return false;
            }
        } else if (opt == "--from" || opt == "--to" || opt == "--note" || opt == "--slot") {
            (opt == "--from" ? x.from : opt == "--to" ? x.to : opt == "--note" ? x.note : x.slot) = value;
        } else if (halden::isScheduleOption(opt)) {
            // Only the first schedule option is remembered, so that later errors name the one the
            // user typed first.
            if (!scheduleOptionGiven)
                scheduleOption = opt;
            scheduleOptionGiven = true;
            // applyScheduleOption fills o.edit and writes its own error text when the value is
            // refused.
            if (!halden::applyScheduleOption(opt, value, o.edit, error))
                return false;
        } else if (opt == "--config") {
            o.config = value;
        } else if (opt == "--tz") {
            o.tz = value;
        } else if (opt == "--grace") {
            // The grace is in minutes, from 1 to 1440, which is one day. graceGiven lets
            // status-only checks see an explicit --grace even when it equals the default.
            if (!numberIn(value, 1, 24 * 60, o.graceMinutes)) {
                error = "bad grace '" + value + "' (1-1440 minutes)";
                return false;
            }
            o.graceGiven = true;
        } else if (opt == "--host") {
            o.host = value;
        } else if (opt == "--port") {
            int port = 0;
            if (!numberIn(value, 1, 65535, port)) {
                error = "bad port '" + value + "' (1-65535)";
                return false;
            }
            // Parsed into a local first, so that o.port is only changed when the port is valid.
            o.port = port;
        } else if (opt == "--topic") {
            // Topics are collected in order, and an empty one is refused here. Whether they are
            // valid topics or patterns is left to the code that uses them.
            if (value.empty()) {
                error = "an empty --topic names no board";
                return false;
            }
            o.topics.push_back(value);
        } else if (opt == "--password-file") {
            if (passwordChosen) {
                error = "give only one of --password-file and --password-stdin";
                return false;
            }
            passwordChosen = true;
            o.passwordSource = PasswordSource::File;
            o.passwordFile = value;
        } else if (opt == "--timeout") {
            if (!numberIn(value, 1, 3600, o.timeoutSeconds)) {
                error = "bad timeout '" + value + "' (1-3600 seconds)";
                return false;
            }
        } else if (opt == "--mqtt-user") {
            o.mqttUser = value;
        } else if (opt == "--mqtt-password-file") {
            o.mqttPasswordFile = value;
        } else if (opt == "--wait") {
            if (!numberIn(value, 1, 3600, o.waitSeconds)) {
                error = "bad wait '" + value + "' (1-3600 seconds)";
                return false;
            }
            o.waitGiven = true;
        } else if (opt == "--expect") {
            // An expected board is held to the same one-topic-level name rule as a BOARD given to
            // status.
            if (!fleet::boardNameProblem(QString::fromStdString(value)).isEmpty()) {
                error = "--expect '" + value + "' names no board (a board name is one topic level)";
                return false;
            }
            o.expected.push_back(value);
        } else {
            // An unset shell variable would otherwise mean plain TCP, silently.
            if (value.empty()) {
                // The only option left in needsValue's list by now is --mqtt-ca-file, so this
                // branch handles it.
                error = "an empty --mqtt-ca-file names no CA file (leave the option out for plain TCP)";
                return false;
            }
            o.mqttCaFile = value;
        }
    }
    // Options alone, with no command, are not enough, even though they may come before the
    // command.
    if (!commandGiven) {
        error = "missing command: slot1, slot2, edid, status or exception (see --help)";
        return false;
    }
    // The exception options are collected whatever the command is, so they are refused here for
    // any other command. x.on and x.off are left out of this test because they are only filled
    // once exception was given.
    if (o.command != Command::Exception && (x.from || x.to || x.note || x.slot || x.closed)) {
        error = std::string(x.from ? "--from" : x.to ? "--to" : x.note ? "--note" : x.slot ? "--slot" : "--closed")
              + " belongs to exception";
        return false;
    }
    // Schedule preview must have its action, and it accepts only --days, the broker options, the
    // topics and the password options. "--days 3 schedule preview" fails here, because --days came
    // before schedule and was taken as a schedule option.
    if (o.command == Command::Schedule) {
        if (!x.actionGiven) {
            error = "schedule needs preview";
            return false;
        }
        if (scheduleOptionGiven || o.json || o.watch || o.check || o.graceGiven || o.wide || o.events || o.prometheus
            || o.desired || o.sign || o.tz || o.dryRun || o.showDigest || o.confirm || o.waitGiven
            || !o.expected.empty() || o.replaceUnverified || x.from || x.to || x.note || x.slot || x.closed) {
            error = "schedule preview takes --days N and the broker's, topics' and password's options only";
            return false;
        }
        return true;
    }
    if (o.command == Command::Exception) {
        if (!x.actionGiven) {
            error = "exception needs add, list or remove";
            return false;
        }
        // Names the first foreign option that was found, checked in this order: a schedule option,
        // then the status options, then --desired or --signed, then --tz, then --dry-run or
        // --show-digest. An empty result means none was given. --confirm, --wait and --expect are
        // left for the checks below.
        const std::string other = scheduleOptionGiven ? scheduleOption
            : o.json || o.watch || o.check || o.graceGiven || o.wide || o.events || o.prometheus ? "a status option"
            : o.desired || o.sign ? "--desired or --signed (an exception always goes in the desired state)"
            : o.tz ? "--tz (exceptions are in the desired state's zone)"
            : o.dryRun || o.showDigest ? "--dry-run"
                                                                         : "";
        if (!other.empty()) {
            error = other + " does not belong to exception";
            return false;
        }
        // List only reads the exceptions, so dates, hours and sending options are all refused. For
        // add and remove, --confirm may be used, and --wait and --expect need it.
        if (o.exceptionAction == ExceptionAction::List) {
            if (x.from || x.to || x.on || x.off || x.slot || x.note || x.closed || o.confirm || o.replaceUnverified) {
                error = "exception list takes no exception or sending options";
                return false;
            }
            return true;
        }
        // Add and remove go to exceptionFrom for their dates, hours and slot, and the result is
        // written into o.exception.
        if (!exceptionFrom(x, o.exceptionAction, o.exception, error))
            return false;
        if ((o.waitGiven || !o.expected.empty()) && !o.confirm) {
            error = std::string(o.waitGiven ? "--wait" : "--expect") + " belongs to --confirm";
            return false;
        }
        return true;
    }
    // Status never publishes, so every sending option is refused. The first one found in this
    // order decides the message.
    if (o.command == Command::Status) {
        // Reading states sends nothing and needs no password; one given
        // checks the states.
        const char *sendOnly = scheduleOptionGiven ? "--days, --on and --off"
            : o.replaceUnverified                   ? "--replace-unverified"
            : o.dryRun || o.showDigest              ? "--dry-run and --show-digest"
            : o.confirm || o.waitGiven || !o.expected.empty() ? "--confirm, --wait and --expect"
            : o.desired || o.sign                              ? "--desired and --signed"
                                                             : nullptr;
        if (sendOnly) {
            error = std::string(sendOnly) + " belong to the commands that send, not status";
            return false;
        }
        // --check prints once, so it does not combine with --watch or --json.
        if (o.check && (o.watch || o.json)) {
            error = "--check prints once, as a monitoring plugin does: not with --watch or --json";
            return false;
        }
        if (o.events && !o.watch) {
            error = "--events belongs to --watch (one line per change of a board's condition)";
            return false;
        }
        // One output at a time: the table (narrow, --wide, or BOARD's lines),
        // --json, --check, --events or --prometheus.
        const int outputs = int(o.json) + int(o.check) + int(o.events) + int(o.prometheus)
            + int(o.wide || !o.boards.empty());
        // Counts the kinds of output chosen. --wide and BOARD count as one here, so "--json
        // --prometheus" gives 2 and is refused. The pair --wide with BOARD is caught just below
        // instead, with its own message.
        if (outputs > 1) {
            error = "give one of --json, --check, --events, --prometheus and --wide or BOARD";
            return false;
        }
        if (o.wide && !o.boards.empty()) {
            error = "--wide is for the table; BOARD shows everything of that board already";
            return false;
        }
        if (o.prometheus && o.watch) {
            error = "--prometheus writes once (for a textfile collector, run it from a timer)";
            return false;
        }
        return true;
    }
    // From here on the command is slot1, slot2 or edid, so the status-only options are errors. The
    // first one given, in this order, is named.
    if (o.json || o.watch || o.check || o.graceGiven || o.wide || o.events || o.prometheus) {
        error = std::string(o.json ? "--json" : o.watch ? "--watch" : o.check ? "--check" : o.graceGiven ? "--grace"
                            : o.wide ? "--wide" : o.events ? "--events" : "--prometheus")
            + " belongs to status";
        return false;
    }
    // Schedule edits only change a slot, so edid cannot take them.
    if (scheduleOptionGiven && o.command == Command::Edid) {
        error = "option " + scheduleOption + " belongs to slot1 and slot2, not edid";
        return false;
    }
    // --show-digest has no effect without --dry-run. --wait and --expect likewise need --confirm.
    if (o.showDigest && !o.dryRun) {
        error = "--show-digest belongs to --dry-run";
        return false;
    }
    if ((o.waitGiven || !o.expected.empty()) && !o.confirm) {
        error = std::string(o.waitGiven ? "--wait" : "--expect") + " belongs to --confirm";
        return false;
    }
    // --replace-unverified, the zone and the edid ban all depend on --desired. --desired and
    // --signed exclude each other, since a desired state is signed anyway.
    if (o.replaceUnverified && !o.desired) {
        error = "--replace-unverified belongs to --desired";
        return false;
    }
    if (o.desired && o.sign) {
        error = "give only one of --desired and --signed (a desired state is always signed)";
        return false;
    }
    if (o.desired && o.command == Command::Edid) {
        error = "--desired belongs to slot1 and slot2: an EDID re-enumeration is a command (--signed)";
        return false;
    }
    if (o.tz && !o.desired) {
        error = "--tz belongs to --desired: a command carries no zone (a board's own TimeZone applies)";
        return false;
    }
    // A signed command's SEQ is taken from what the boards hold at the
    // moment it goes; a desired state's dry run reads the broker to show
    // what it would be built on.
    if (o.sign && o.dryRun) {
        error = "--signed and --dry-run exclude each other (what is sent depends on what the broker holds)";
        return false;
    }
    // A dry run publishes nothing, so there would be no reply to wait for.
    if (o.confirm && o.dryRun) {
        error = "--confirm and --dry-run exclude each other (a dry run publishes nothing to confirm)";
        return false;
    }
    return true;
}

// The help text for every command, options and exit status. It is a string literal, so the pointer
// stays valid for the whole run and must not be freed.
const char *usageText()
{
    return "Usage: brimlet-send slot1|slot2 [--days DAYS] [--on HH:MM|on|off] [--off HH:MM|on|off] [OPTIONS]\n"
           "       brimlet-send edid [OPTIONS]\n"
           "       brimlet-send status [BOARD...] [--wide|--json|--check|--prometheus] [--watch [--events]] [OPTIONS]\n"
           "       brimlet-send exception add --from DATE [--to DATE] --closed|--on T --off T [--slot 1|2|both]\n"
           "                          [--note TEXT] [OPTIONS]\n"
           "       brimlet-send exception remove --from DATE [OPTIONS]\n"
           "       brimlet-send exception list [OPTIONS]\n"
           "       brimlet-send schedule preview [--days N] [OPTIONS]\n"
           "\n"
           "Publishes the command Brimlet's buttons publish: a schedule for remote time slot 1\n"
           "or 2, or an EDID re-enumeration. The text is byte for byte what Brimlet sends for the\n"
           "same values and password. One slot, three names: slot1 here is Brimlet's page\n"
           "\"Remote TimeSlot1\" and the board's schedule 3 (orvelctl schedule get 3); slot2 is\n"
           "\"Remote TimeSlot2\" and schedule 4.\n"
           "\n"
           "Slot values not given come from section [Slot1] or [Slot2] of the settings file; with\n"
           "--desired, from the slot of the topic's desired state where it has one.\n"
           "  --days DAYS         mon-fri, sat,sun, mon,wed-fri, weekdays, weekend, all, none,\n"
           "                      or a mask (bit 0 Sunday .. bit 6 Saturday: 62 = mon-fri)\n"
           "  --on HH:MM|on|off   power-on time (enables it), or only enable/disable it\n"
           "  --off HH:MM|on|off  power-off time; in force only together with a power-on time\n"
           "\n"
           "Options:\n"
           "  --config FILE       a Brimlet.ini (default: ./Brimlet.ini when it exists)\n"
           "  --host ADDRESS      broker address, numeric (default: the settings file's Host)\n"
           "  --port PORT         broker port (default: the settings file's Port)\n"
           "  --topic TOPIC       a board's topic; give it several times for a fleet: one\n"
           "                      publish per topic, in order, on one connection\n"
           "                      (default: the settings file's TopicToken)\n"
           "  --password-file F   the command password is the first line of F\n"
           "  --password-stdin    the command password is the first line of standard input\n"
           "                      (without either, it is asked twice on the terminal, unechoed)\n"
           "  --mqtt-user USER    broker log-in (default: MqttUser of the settings file)\n"
           "  --mqtt-password-file F  broker password from the first line of F (default: MqttPassword)\n"
           "  --mqtt-ca-file F    use TLS and trust the broker's certificate if F signed it\n"
           "                      (default: MqttCaFile)\n"
           "  --timeout SECONDS   how long to try to reach the broker (default 5)\n"
           "  --desired           slot1/slot2: set the slot in the topic's desired state, retained\n"
           "                      and signed on <topic>/desired, which boards that are off take when\n"
           "                      they are back (the other slot stays as the retained state has it;\n"
           "                      one that does not verify with the password is not built on: exit 4;\n"
           "                      one older than what its boards applied is not built on: exit 5)\n"
           "  --tz ZONE           with --desired: the desired state's hours are wall-clock time in\n"
           "                      this IANA zone (Europe/Berlin); boards write each register for its\n"
           "                      next firing, right across daylight-saving changes; \"none\" takes\n"
           "                      the zone out (default: as the retained state has it)\n"
           "  --replace-unverified  with --desired: replace a retained desired state that does not\n"
           "                      verify with the password (the other slot is then left out)\n"
           "  --signed            send the command signed, with a SEQ above every one the boards\n"
           "                      took (boards with RequireSigned=1 take only these)\n"
           "  --confirm           before publishing, read every board's reported state under each\n"
           "                      topic (<topic>/state/+); after it, wait for every board that was\n"
           "                      online to report this command, and print one line per board\n"
           "  --wait SECONDS      with --confirm: how long to wait for the boards (default 10)\n"
           "  --expect BOARD      with --confirm: a board that must answer even if no state of it\n"
           "                      is retained (give it several times for several boards)\n"
           "  --dry-run           print each topic and the command text, publish nothing; with\n"
           "                      --desired: read the broker, print the desired state it would\n"
           "                      publish and the slot as it is there and as it would be; the\n"
           "                      password digest in it is masked\n"
           "  --show-digest       with --dry-run: print the digest as it is sent (it opens the\n"
           "                      boards as well as the password does)\n"
           "\n"
           "status reads the states the boards keep retained under each topic (<topic>/state/+;\n"
           "--topic may be an MQTT pattern: site/+ reads every topic one level under site/),\n"
           "sends nothing and asks for no password; one given by --password-file or --password-stdin\n"
           "checks each state's signature (without it every state shows as unverified). One row per\n"
           "board, in 80 columns: its condition by its schedule (online, asleep, MISSED WAKE-UP, woke\n"
           "late, NOT POWERED OFF, went off early, offline; '!' when a flag is raised: clock off or\n"
           "reset, a schedule it cannot keep, not in sync, unverified), its next power-on and -off\n"
           "counted now from its last reported slots, zone and clock (local time where it reports a\n"
           "zone, else UTC with Z), its last command and whether it holds the desired state; then one\n"
           "line per board in trouble. An offline board keeps what it last reported online.\n"
           "  BOARD               everything known of that board (any topic), one line a field\n"
           "  --wide              every column at full length: slots, times with their offset,\n"
           "                      the last command's age, the EDID emulator\n"
           "  --json              one JSON object per board and line: the state as the board\n"
           "                      published it, with TOPIC, CONDITION, NEXT_ON/NEXT_OFF (UTC) and,\n"
           "                      while it is offline, LAST_KNOWN (its last online state)\n"
           "  --watch             go on, showing the boards again as their states change and every\n"
           "                      5 s (a board misses its wake-up in silence), until interrupted\n"
           "                      (with --json: one line per change)\n"
           "  --events            with --watch: one JSON line per change of a board's condition or\n"
           "                      flags: TIME, BOARD, TOPIC, FROM (null the first time), TO,\n"
           "                      SEVERITY, FLAGS, WHY\n"
           "  --prometheus        the metrics in Prometheus's text format (for node_exporter's\n"
           "                      textfile collector): halden_board_online, _condition, _severity,\n"
           "                      _in_sync, _clock_skew_seconds, _next_power_on/off_timestamp_seconds,\n"
           "                      _last_command_applied, _boots_total, with board and topic labels\n"
           "  --check             for monitoring (Nagios, Icinga, a cron mail): one line per board in\n"
           "                      trouble and the plugin exit status: 0 OK, 1 WARNING (woke late,\n"
           "                      went off early, offline with no schedule to tell, a flag raised),\n"
           "                      2 CRITICAL (missed its wake-up, did not power off), 3 UNKNOWN (no\n"
           "                      board reports under a topic, the broker was not reached, or it was\n"
           "                      still sending the states at the time-out)\n"
           "  --grace MIN         how long after a scheduled power-on or -off a board is late\n"
           "                      (default 10)\n"
           "\n"
           "exception sets holidays, closures and special hours in each topic's desired state, which\n"
           "boards follow in its zone (TZ) even while they are off, by the rules of --desired (the\n"
           "same VERSION and signature rules; the slots stay as retained):\n"
           "  --from DATE         the first day (YYYY-MM-DD); remove: the day the exception starts\n"
           "  --to DATE           the last day, included (default: --from)\n"
           "  --closed            no power-on on those days (a board that is on goes off at its\n"
           "                      weekly power-off)\n"
           "  --on T --off T      special hours on those days (HH:MM, or off where that edge does\n"
           "                      not fire), whatever the weekly days say; then the weekly hours\n"
           "  --slot 1|2|both     the slot the special hours are for (default both)\n"
           "  --note TEXT         a few words for the list (at most 120 bytes)\n"
           "Exceptions may not overlap; at most 64 per topic, each at most 366 days, 2000-2099.\n"
           "list prints each topic's exceptions, where its desired state verifies.\n"
           "\n"
           "schedule preview prints, for each board under each topic, its power-ons and power-offs\n"
           "of the next N days (default 7, at most 366) as it will do them: the weekly hours it last\n"
           "reported, in its zone, with the exceptions of the topic's desired state (where that\n"
           "verifies with the password); one line a day, the exception of that day in [ ].\n"
           "\n"
           "  --help              this text\n"
           "\n"
           "Passwords are never taken from the command line or the environment, and never printed;\n"
           "an empty password is refused (exit 66), as every board refuses commands without one.\n"
           "\n"
           "Options may also stand before the command.\n"
           "\n"
           "Exit status of status --check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (as above).\n"
           "Exit status of status: 0 shown, 2 the broker was not reached or refused to let us read a\n"
           "topic, 3 no board reports under a topic (or no state under a BOARD named), 8 the\n"
           "time-out came while the broker was still sending the states (those read are shown).\n"
           "Exit status: 0 sent (or printed; with --confirm: every online or expected board applied\n"
           "it), 1 the two typed passwords differ, 2 the broker was not reached or refused the\n"
           "connection, 3 with --confirm: a board refused it, failed, did not answer, or is offline\n"
           "and will not get it (a command is not kept; a desired state is caught up),\n"
           "or no board reports its state on these topics (name one with --expect),\n"
           "4 with --desired: the retained desired state does not verify with this password,\n"
           "5 with --desired: the retained desired state is older than what its boards applied,\n"
           "6 with --desired: another sender's desired state came in at the same time (the line\n"
           "says which one the broker keeps),\n"
           "7 the boards report a counter no sender makes, 8 the time-out came while the broker was\n"
           "still sending the boards' states (--confirm: the command went out, the boards not read\n"
           "may be missing; --desired, signed commands: nothing was sent), 64 bad arguments, 66 a\n"
           "file cannot be read or holds no password.\n";
}

} // namespace brimletsend
