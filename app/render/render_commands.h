#pragma once
// The renderer's subcommands: `render` (location to PNG and .npy), `verify`
// (check a finished render against MPFR) and `colour` (recolour a .npy).

#include <CLI/CLI.hpp>

namespace zelvani::app {

void addRenderCommands(CLI::App& app);

}  // namespace zelvani::app
