#pragma once
// How the agent ended a command, as the RESULT of its reported LAST: a fixed
// set of texts that brimlet-send and Brimlet print as they stand.
#include <QString>

namespace fleet {

enum class Outcome {
    Applied,
    SentToEdid,
    RefusedPassword,
    RefusedNotACommand,
    RefusedNoPassword,
    FailedControllerStatus,
    FailedNoEdid,
    IgnoredNoLibrary,
    RefusedSignature,    // a signed envelope whose signature is not the key's
    RefusedStaleVersion, // a VERSION or SEQ not above the last one taken
    RefusedUnsigned,     // a plain command where only signed ones are taken
    RefusedStale,        // a signed command sent longer ago than the window (a replay)
    RefusedClock,        // a signed command sent later than the board's clock allows
    RefusedVersionReused, // a desired state with the VERSION applied but other content
    RefusedUnknownZone,  // a desired state whose TZ the board does not know
};

struct CommandResult {
    Outcome outcome = Outcome::RefusedNotACommand;
    int status = 0; // the controller's status, for FailedControllerStatus
};

// "applied", "refused: wrong password", "failed: controller status 3", ...
QString resultText(const CommandResult &result);
// The two results that mean the board did what was asked.
bool isSuccess(const QString &resultText);

} // namespace fleet
