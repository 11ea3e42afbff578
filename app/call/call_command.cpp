#include "call/call_command.h"

#include <iostream>

#include "call/call_replay.h"

namespace zelvani::app {

void addCallCommand(CLI::App& app) {
  CLI::App* call = app.add_subcommand(
      "call", "Replay library calls: JSON Lines on stdin, one result per call on stdout");
  call->callback([] {
    std::ios::sync_with_stdio(false);
    // Failed calls and unreadable records are results, not failures of the
    // command; only losing the streams is.
    if (!replayCallStream(std::cin, std::cout)) {
      std::cerr << "zelvani call: reading the calls or writing the results failed\n";
      throw CLI::RuntimeError(1);
    }
  });
}

}  // namespace zelvani::app
