/*
 * Turns a command's outcome into the fixed text an agent reports as its result, and tells from
 * such a text whether the board did what was asked. isSuccess compares against resultText's own
 * texts for the two successful outcomes, so the check follows any change to them.
 */
#include "command_result.h"

namespace fleet {

QString resultText(const CommandResult &result)
{
    switch (result.outcome) {
    case Outcome::Applied:
        return QStringLiteral("applied");
    case Outcome::SentToEdid:
        return QStringLiteral("sent to the EDID emulator");
    // Both say what the operator must mend, whichever way the command came.
    case Outcome::RefusedPassword:
        return QStringLiteral("refused: wrong password");
    case Outcome::RefusedNotACommand:
        return QStringLiteral("refused: not a command");
    case Outcome::RefusedNoPassword:
        return QStringLiteral("refused: no password set");
    case Outcome::FailedControllerStatus:
        // The status is written in decimal: an outcome FailedControllerStatus with status 3 gives
        // "failed: controller status 3".
        return QStringLiteral("failed: controller status %1").arg(result.status);
    case Outcome::FailedNoEdid:
        return QStringLiteral("failed: no EDID emulator");
    case Outcome::IgnoredNoLibrary:
        return QStringLiteral("ignored: no library");
    case Outcome::RefusedSignature:
        return QStringLiteral("refused: wrong password (signature)");
    case Outcome::RefusedStaleVersion:
        return QStringLiteral("refused: stale version");
    case Outcome::RefusedUnsigned:
        return QStringLiteral("refused: unsigned");
    case Outcome::RefusedStale:
        return QStringLiteral("refused: stale");
    case Outcome::RefusedClock:
        return QStringLiteral("refused: clock");
    case Outcome::RefusedVersionReused:
        return QStringLiteral("refused: version reused");
    case Outcome::RefusedUnknownZone:
        return QStringLiteral("refused: unknown time zone");
    }
    // Every enumerator returns above, so this is reached only for a value outside them; the empty
    // text it gives is never a success.
    return QString();
}

bool isSuccess(const QString &text)
{
    return text == resultText({Outcome::Applied}) || text == resultText({Outcome::SentToEdid});
}

} // namespace fleet
