#pragma once
// What the library tells orvelctl beyond its exports, where the platform's
// library has it: on POSIX its extensions (orvel_posix.h); the Windows
// library has none, and its diagnostics go to the debugger, not the console.
#include <string>

namespace orvelctl {

// The library's diagnostic lines on standard error, or not.
void setLibraryDebugOutput(bool enabled);
// False when the last request got no answer at all (no board, or hung).
bool driverAnswered();
// Why a board was refused for safety, as one line; empty when none was.
std::string runtimeProblem();

} // namespace orvelctl
