#include "platform/library_extras.h"

namespace orvelctl {

void setLibraryDebugOutput(bool) {}

// A failure from the driver is all the Windows library reports.
bool driverAnswered()
{
    return true;
}

std::string runtimeProblem()
{
    return {};
}

} // namespace orvelctl
