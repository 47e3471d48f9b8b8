/*
 * Turns orvelctl's argv into a Request or into a one-line reason. parseWords takes the global
 * options (--help, --json, --debug, --tz, --board-clock) and collects the other words.
 * parseCommand then looks the command and its subcommand up in kCommands and hands the words after
 * them to that entry's parser, which checks how many there are and fills the request's fields.
 * parseCommandLine runs both and makes any reason printable. usageText is the help text for these
 * same commands and options.
 */
#include "command_line.h"

#include "board_time.h"
#include "number_syntax.h"
#include "printable_text.h"
#include "schedule_text.h"

#include <ctime>
#include <vector>

namespace orvelctl {

using halden::parseNumber;

namespace {

using Args = std::vector<std::string>;

// Takes 0 to 255 in decimal or 0x hexadecimal through parseNumber with a limit of 0xFF: "0x3E"
// gives 62, while "256" fails with a reason that names the field and quotes the text.
bool byteArg(const std::string &text, const char *what, uint8_t &out, std::string &error)
{
    unsigned long v = 0;
    if (!parseNumber(text, 0xFF, v)) {
        error = std::string("bad ") + what + " '" + text + "' (0-255 or 0x00-0xFF)";
        return false;
    }
    out = static_cast<uint8_t>(v);
    return true;
}

// With one word given to "smbus read" (which takes two) the reason is "missing argument to 'smbus
// read'"; with three words it is "too many arguments".
bool countIs(const Args &args, size_t n, const std::string &command, std::string &error)
{
    if (args.size() == n)
        return true;
    error = args.size() < n ? "missing argument to '" + command + "'" : "too many arguments to '" + command + "'";
    return false;
}

// Takes on, 1 or yes and off, 0 or no; for anything else it returns false and leaves `value` as it
// was.
bool onOff(const std::string &text, bool &value)
{
    if (text == "on" || text == "1" || text == "yes") {
        value = true;
        return true;
    }
    if (text == "off" || text == "0" || text == "no") {
        value = false;
        return true;
    }
    return false;
}

bool parseScheduleSet(const Args &args, Request &r, std::string &error)
{
    if (args.empty()) {
        error = "missing schedule number to 'schedule set'";
        return false;
    }
    unsigned long n = 0;
    // parseNumber's limit of 4 and the check on 3 leave only 3 and 4: "2" parses but is refused
    // here, and "5" fails in parseNumber.
    if (!parseNumber(args[0], 4, n) || n < 3) {
        error = "schedule '" + args[0] + "' cannot be set (only 3 and 4)";
        return false;
    }
    r.schedule = static_cast<int>(n);
    ScheduleChange &c = r.change;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &opt = args[i];
        if (opt == "--raw") {
            // --raw must directly follow the number and be followed by exactly six bytes: N, --raw
            // and the six values make eight words.
            if (args.size() != 8 || i != 1) {
                error = "--raw takes exactly six bytes and no other option: ON_HOUR ON_MINUTE OFF_HOUR "
                        "OFF_MINUTE ENABLE_FLAGS ACTIVE_DAYS";
                return false;
            }
            ScheduleRecord rec{};
            uint8_t *fields[6] = {&rec.onHour, &rec.onMinute, &rec.offHour, &rec.offMinute, &rec.enableFlags,
                                  &rec.activeDays};
            static const char *names[6] = {"ON_HOUR", "ON_MINUTE", "OFF_HOUR", "OFF_MINUTE", "ENABLE_FLAGS",
                                           "ACTIVE_DAYS"};
            // The bytes fill the record in the order of `names`; the first bad one stops the loop,
            // and the reason carries its name.
            for (int k = 0; k < 6; ++k)
                if (!byteArg(args[2 + k], names[k], *fields[k], error))
                    return false;
            // A raw record returns at once, so no other option is ever applied with it.
            c.raw = rec;
            return true;
        }
        if (!halden::isScheduleOption(opt)) {
            error = "unknown option '" + opt + "' to 'schedule set'";
            return false;
        }
        // Every other option takes the following word as its value, which the ++i below skips.
        if (i + 1 >= args.size()) {
            error = "option " + opt + " needs a value";
            return false;
        }
        if (!halden::applyScheduleOption(opt, args[i + 1], c, error))
            return false;
        ++i;
    }
    // Reached when only the number was given, as in "schedule set 3".
    if (c.empty()) {
        error = "nothing to set: give --days, --on, --off or --raw";
        return false;
    }
    return true;
}

// --- one parser per command; each gets the words after its command (and
// subcommand) and the action is already set ---

bool noArguments(const Args &rest, Request &, std::string &error, const std::string &name)
{
    // `name` is the command as typed, such as "clock get"; it is used only in the reason.
    return countIs(rest, 0, name, error);
}

bool clockSet(const Args &rest, Request &r, std::string &error, const std::string &)
{
    // Exactly "--raw" and six bytes, stored in order as second, minute, hour, day, month and year
    // - 2000.
    if (rest.size() == 7 && rest[0] == "--raw") {
        for (int k = 0; k < 6; ++k)
            if (!byteArg(rest[1 + k], "clock byte", r.clock.bytes[k], error))
                return false;
        return true;
    }
    if (rest.size() == 1 && rest[0] == "now") {
        // UTC; with --tz, the frame the board keeps (set by the caller once
        // the zone is known).
        r.clock = halden::clockFromTime(std::time(nullptr));
        r.clockNow = true;
        return true;
    }
    // The remaining words are joined with single spaces, so the date and the time may come as two
    // words or as one quoted word.
    std::string text;
    for (const auto &a : rest)
        text += (text.empty() ? "" : " ") + a;
    if (!halden::parseClock(text, r.clock)) {
        error = "bad clock '" + text + "' (now, YYYY-MM-DD HH:MM:SS, or --raw with six bytes)";
        return false;
    }
    return true;
}

bool powerResumeSet(const Args &rest, Request &r, std::string &error, const std::string &name)
{
    if (!countIs(rest, 1, name, error))
        return false;
    bool on = false;
    if (!onOff(rest[0], on)) {
        error = "bad value '" + rest[0] + "' for power-resume (on or off)";
        return false;
    }
    // Stored as the int 1 or 0, because runRequest passes its address to ORVL_SetPwrResume.
    r.enabled = on ? 1 : 0;
    return true;
}

bool scheduleGet(const Args &rest, Request &r, std::string &error, const std::string &name)
{
    if (!countIs(rest, 1, name, error))
        return false;
    unsigned long n = 0;
    // Schedules 1 to 4 can be read; "0" parses but fails the check on 1.
    if (!parseNumber(rest[0], 4, n) || n < 1) {
        error = "no schedule '" + rest[0] + "' (1 to 4)";
        return false;
    }
    r.schedule = static_cast<int>(n);
    return true;
}

bool scheduleSet(const Args &rest, Request &r, std::string &error, const std::string &)
{
    return parseScheduleSet(rest, r, error);
}

// Shared by misc set and tick, which both send `r.value`.
bool oneValue(const Args &rest, Request &r, std::string &error, const std::string &name)
{
    return countIs(rest, 1, name, error) && byteArg(rest[0], "value", r.value, error);
}

bool smbusRead(const Args &rest, Request &r, std::string &error, const std::string &name)
{
    return countIs(rest, 2, name, error) && byteArg(rest[0], "address", r.address, error)
           && byteArg(rest[1], "register", r.reg, error);
}

bool smbusWrite(const Args &rest, Request &r, std::string &error, const std::string &name)
{
    return countIs(rest, 3, name, error) && byteArg(rest[0], "address", r.address, error)
           && byteArg(rest[1], "register", r.reg, error) && byteArg(rest[2], "value", r.value, error);
}

// An entry with a subcommand matches only when the second word equals `sub`; one without takes
// every word after the command.
struct CommandEntry {
    const char *command;
    const char *sub;  // null: the command takes no subcommand
    Action action;
    bool (*parse)(const Args &rest, Request &r, std::string &error, const std::string &name);
};

// Searched in order by parseCommand, and all entries for one command add their subcommand to the
// list it reports when none matches.
const CommandEntry kCommands[] = {
    {"version", nullptr, Action::Version, noArguments},
    {"features", nullptr, Action::Features, noArguments},
    {"clock", "get", Action::ClockGet, noArguments},
    {"clock", "set", Action::ClockSet, clockSet},
    {"power-resume", "get", Action::PowerResumeGet, noArguments},
    {"power-resume", "set", Action::PowerResumeSet, powerResumeSet},
    {"schedule", "get", Action::ScheduleGet, scheduleGet},
    {"schedule", "set", Action::ScheduleSet, scheduleSet},
    {"schedule", "next", Action::ScheduleNext, noArguments},
    {"misc", "get", Action::MiscGet, noArguments},
    {"misc", "set", Action::MiscSet, oneValue},
    {"tick", nullptr, Action::Tick, oneValue},
    {"smbus", "read", Action::SmbusRead, smbusRead},
    {"smbus", "write", Action::SmbusWrite, smbusWrite},
};

bool parseCommand(const Args &args, Request &r, std::string &error)
{
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    const std::string &cmd = args[0];
    // The subcommands of every entry with this command name that did not match, joined with " or
    // ".
    std::string subs;  // the subcommands this command knows, for the error
    for (const CommandEntry &e : kCommands) {
        if (cmd != e.command)
            continue;
        if (!e.sub) {
            r.action = e.action;
            return e.parse(Args(args.begin() + 1, args.end()), r, error, cmd);
        }
        if (args.size() > 1 && args[1] == e.sub) {
            r.action = e.action;
            return e.parse(Args(args.begin() + 2, args.end()), r, error, cmd + " " + e.sub);
        }
        // For "clock" alone or "clock stop" the reason becomes "'clock' needs get or set".
        subs += subs.empty() ? e.sub : std::string(" or ") + e.sub;
    }
    // When `subs` is still empty, no entry has this command name at all.
    error = subs.empty() ? "unknown command '" + cmd + "'" : "'" + cmd + "' needs " + subs;
    return false;
}

// Reasons quote what was typed; a control character there (a newline in an
// argument) must not break the one-line message.
bool parseWords(int argc, char **argv, Request &request, std::string &error);

} // namespace

// Reasons quote typed words, so they are made printable here, and only when parsing fails.
bool parseCommandLine(int argc, char **argv, Request &request, std::string &error)
{
    if (parseWords(argc, argv, request, error))
        return true;
    error = halden::printableText(error);
    return false;
}

namespace {

bool parseWords(int argc, char **argv, Request &request, std::string &error)
{
    // Global options are taken wherever they stand, even among the command's own words, and --help
    // or -h ends parsing at once with the Help action, whatever comes after it.
    Args args;
    bool commandStarted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            request.action = Action::Help;
            return true;
        }
        if (a == "--json") {
            request.json = true;
            continue;
        }
        if (a == "--debug") {
            request.debug = true;
            continue;
        }
        // The value is simply the next word, even if it starts with a dash; --tz is stored as
        // given, while --board-clock takes only utc or standard.
        if (a == "--tz" || a == "--board-clock") {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            if (a == "--tz") {
                request.tz = value;
            } else if (value == "utc" || value == "standard") {
                request.boardFrame = value == "utc" ? halden::wall::BoardFrame::Utc : halden::wall::BoardFrame::Standard;
            } else {
                error = "--board-clock is utc or standard, not '" + value + "'";
                return false;
            }
            continue;
        }
        // Before the command a dash word that is not a global option is refused; after it such
        // words (--raw, --days) go to the command's parser. A lone "-" counts as a word.
        if (!commandStarted && a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return false;
        }
        commandStarted = true;
        args.push_back(a);
    }
    // With no words left, parseCommand reports "no command given".
    return parseCommand(args, request, error);
}

} // namespace

const char *usageText()
{
    // Kept in step with kCommands and parseWords by hand, so a command or option added there needs
    // its line here as well.
    return "Usage: orvelctl [--json] [--debug] COMMAND [ARGUMENTS]\n"
           "Reads and sets the Orvel power-management controller through the orvel library.\n"
           "\n"
           "Commands:\n"
           "  version                     controller version text\n"
           "  features                    feature bitmap\n"
           "  clock get                   controller clock (as it reads; UTC unless it keeps a\n"
           "                              zone's standard time: see --tz)\n"
           "  clock set now               set the clock from this machine's clock\n"
           "  clock set YYYY-MM-DD HH:MM:SS\n"
           "  clock set --raw B0 B1 B2 B3 B4 B5\n"
           "                              clock bytes as given: second, minute, hour, day,\n"
           "                              month, year - 2000\n"
           "  power-resume get            power resume bit (on/off)\n"
           "  power-resume set on|off\n"
           "  schedule get N              schedule block N, 1 to 4\n"
           "  schedule set N [--days DAYS] [--on HH:MM|on|off] [--off HH:MM|on|off]\n"
           "                              change schedule 3 or 4; what is not given stays.\n"
           "                              Schedule 3 is Brimlet's \"Remote TimeSlot1\" and\n"
           "                              brimlet-send's slot1; 4 is slot 2.\n"
           "                              DAYS: mon-fri, sat,sun, mon,wed-fri, weekdays,\n"
           "                              weekend, all, none, or a mask (0x3E); a time also\n"
           "                              turns that switch on, off turns it off\n"
           "  schedule set N --raw ON_HOUR ON_MINUTE OFF_HOUR OFF_MINUTE ENABLE_FLAGS ACTIVE_DAYS\n"
           "                              the six bytes as given (ENABLE_FLAGS bit 0 power-on,\n"
           "                              bit 1 power-off; ACTIVE_DAYS bit 0 Sunday .. bit 6 Saturday)\n"
           "  schedule next               when each schedule fires next on the board's clock\n"
           "                              (as clock get reads it), then the earliest\n"
           "  misc get                    miscellaneous control byte\n"
           "  misc set VALUE\n"
           "  tick VALUE                  write the power-on-after-shutdown tick\n"
           "  smbus read ADDRESS REGISTER one byte from any SMBus device\n"
           "  smbus write ADDRESS REGISTER VALUE\n"
           "                              one byte to an SMBus device (0xA0-0xA7 and 0xAE\n"
           "                              are protected)\n"
           "\n"
           "Numbers are decimal or 0x-prefixed hexadecimal.\n"
           "\n"
           "Options:\n"
           "  --json      one JSON line instead of text, e.g.\n"
           "              schedule get: {\"onHour\":8,\"onMinute\":30,\"offHour\":18,\"offMinute\":0,"
           "\"enableFlags\":3,\"activeDays\":62}\n"
           "              version: {\"version\":\"...\"}\n"
           "  --debug     show the library's diagnostic lines on standard error\n"
           "  --tz ZONE   clock get and schedule next also as local times in this IANA zone\n"
           "              (Europe/Berlin), with the offset in force then\n"
           "  --board-clock utc|standard\n"
           "              with --tz: the frame the board's clock keeps (default standard: the\n"
           "              zone's standard time, as Tamsel keeps it with TimeZone and SyncBoardClock)\n"
           "  --help      this text\n"
           "\n"
           "The board is reached like any caller of the library reaches it (KMUI_RUNTIME_DIR).\n"
           "Exit status: 0 success, 1 no session (the KMUI device could not be opened),\n"
           "2 firmware service check failed, 5 controller did not answer (timeout),\n"
           "6 address is protected, 64 bad command line.\n";
}

} // namespace orvelctl
