#pragma once
// brimlet-send's command line, parsed and checked before anything is read,
// asked or sent.
#include "calendar_exceptions.h"
#include "schedule_syntax.h"

#include <optional>
#include <string>
#include <vector>

namespace brimletsend {

enum class Command { Help, Slot1, Slot2, Edid, Status, Exception, Schedule };
enum class ExceptionAction { Add, List, Remove };
enum class PasswordSource { Terminal, File, Stdin };

struct SendOptions {
    Command command = Command::Help;
    halden::ScheduleEdit edit;          // slot commands only
    std::optional<std::string> config;  // --config; else ./Brimlet.ini when it exists
    std::optional<std::string> host;
    std::optional<int> port;
    std::vector<std::string> topics;    // in order; empty: the settings file's topic
    PasswordSource passwordSource = PasswordSource::Terminal;
    std::string passwordFile;
    std::optional<std::string> mqttUser;
    std::optional<std::string> mqttPasswordFile;
    std::optional<std::string> mqttCaFile;
    bool dryRun = false;
    bool showDigest = false;            // --dry-run prints the digest as it is
    int timeoutSeconds = 5;
    // --confirm: wait for the boards' reported states.
    bool confirm = false;
    int waitSeconds = 10;
    bool waitGiven = false;
    std::vector<std::string> expected;  // --expect, board names
    // --desired: the slot goes into the topic's retained, signed desired
    // state; --signed: the command goes signed.
    bool desired = false;
    bool sign = false;
    // --replace-unverified: with --desired, build on nothing where the
    // retained desired state does not verify.
    bool replaceUnverified = false;
    // --tz ZONE: with --desired, the desired state's hours are wall-clock
    // time in this IANA zone ("none" takes the zone out).
    std::optional<std::string> tz;
    // status: the boards' retained states, as a table or (--json) one object
    // per line; --watch goes on as they change.
    bool json = false;
    bool watch = false;
    // --check: one line per board in trouble, and the monitoring-plugin exit
    // status (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN); --grace MIN: how long
    // after a power-on or -off a board is late (default 10).
    bool check = false;
    int graceMinutes = 10;
    bool graceGiven = false;
    // --wide: every column at full length (the default fits 80 columns);
    // BOARD...: everything known of those boards; --events (with --watch):
    // one JSON line per change of a board's condition; --prometheus: the
    // metrics in Prometheus's text format.
    bool wide = false;
    bool events = false;
    bool prometheus = false;
    std::vector<std::string> boards;
    // exception add|list|remove: holidays, closures and special hours in
    // the topics' desired states (add: `exception`, checked; remove: the
    // one starting on `exception.from`).
    ExceptionAction exceptionAction = ExceptionAction::List;
    halden::calendar::Exception exception;
    // schedule preview: the next days (--days N) of each board's power-ons
    // and power-offs as it will do them.
    int previewDays = 7;
};

// False with a one-line reason.
bool parseSendOptions(const std::vector<std::string> &args, SendOptions &options, std::string &error);

const char *usageText();

} // namespace brimletsend
