#pragma once
// The `call` subcommand: replays library calls given as JSON Lines on
// standard input and writes one result line per call to standard output.

#include <CLI/CLI.hpp>

namespace zelvani::app {

void addCallCommand(CLI::App& app);

}  // namespace zelvani::app
