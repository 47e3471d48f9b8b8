/*
 * Passes the library hooks through to the POSIX library's extension calls, converting between int
 * flags and bool.
 */
#include "platform/library_extras.h"

#include "orvel_posix.h"

namespace orvelctl {

void setLibraryDebugOutput(bool enabled)
{
    orvlSetDebugOutput(enabled ? 1 : 0);
}

bool driverAnswered()
{
    return orvlDriverAnswered() != 0;
}

std::string runtimeProblem()
{
    return orvlRuntimeProblem();
}

} // namespace orvelctl
