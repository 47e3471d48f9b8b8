#pragma once
// What brimlet-send asks of the terminal beyond standard streams; one file
// per platform (the password prompt is declared in password_input.h).
#include <string>
#include <vector>

namespace brimletsend {

// The arguments as UTF-8, whatever the system's code page; the console's
// output taken as UTF-8 too.
std::vector<std::string> utf8Arguments(int argc, char **argv);

// Whether standard output is a terminal (then --watch redraws in place).
bool outputIsTerminal();

} // namespace brimletsend
