/*
 * Leaves Qt's default message handler in place on non-Windows builds.
 */
#include "platform/diagnostics.h"

void routeDiagnostics() {}
