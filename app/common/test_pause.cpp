#include "common/test_pause.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zelvani::app {

void pauseIfAsked(const char* variable, const std::string& value, const std::string& what) {
  const char* const asked = std::getenv(variable);
  if (asked == nullptr || value != asked) return;
  std::fprintf(stderr, "zelvani: paused %s\n", what.c_str());
  std::fflush(stderr);
  for (;;) ::pause();
}

}  // namespace zelvani::app
