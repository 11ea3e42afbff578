#pragma once
// For tests that must stop a command at a known point (an interrupted write,
// a movie killed after some frames) rather than at a moment they guess.

#include <string>

namespace zelvani::app {

// When the environment variable `variable` holds exactly `value`, says
// "zelvani: paused <what>" on stderr and waits for a signal to end the
// process; otherwise returns at once.
void pauseIfAsked(const char* variable, const std::string& value, const std::string& what);

}  // namespace zelvani::app
