#pragma once
// Where a window program's diagnostic lines (qDebug and the like) go: on
// Windows always to the debugger (OutputDebugString, read by DebugView or a
// debugger), whatever Qt makes of the console a GUI process may or may not
// have; elsewhere Qt's own handler (standard error, the journal).
void routeDiagnostics();
