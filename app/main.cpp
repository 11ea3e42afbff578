// zelvani: the command-line host of the library. Each subcommand reports a
// failing exit status by throwing CLI::RuntimeError from its callback.
#include <CLI/CLI.hpp>

#include "call/call_command.h"
#include "render/render_commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Zelvani: escape-time fractal renderer"};
  app.require_subcommand(1);
  zelvani::app::addCallCommand(app);
  zelvani::app::addRenderCommands(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
