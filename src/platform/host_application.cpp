#include <memory>
#include <mutex>

#include "zelvani/errors.h"
#include "zelvani/platform.h"

// Outside the spreadsheet, the running host application is whatever the
// embedding program registered; the Windows build looks it up among the
// running objects instead.
namespace zelvani::platform {
namespace {
std::mutex hostMutex;
std::shared_ptr<HostApplication> runningHost;
}  // namespace

void registerHostApplication(std::shared_ptr<HostApplication> app) {
  std::lock_guard<std::mutex> lock(hostMutex);
  runningHost = std::move(app);
}

std::shared_ptr<HostApplication> findHostApplication() {
  std::lock_guard<std::mutex> lock(hostMutex);
  if (!runningHost) throw HostError("no running host application (Excel.Application)");
  return runningHost;
}

}  // namespace zelvani::platform
