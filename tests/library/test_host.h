#pragma once
// A stand-in for the spreadsheet host: records every status-bar text.

#include <memory>
#include <string>
#include <vector>

#include "zelvani/platform.h"

namespace zelvani::testing {

class RecordingHost : public HostApplication {
 public:
  void setStatusBar(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// Registers a recording host and a processor count for one test's lifetime.
class HostScope {
 public:
  explicit HostScope(int processors = 8) : host(std::make_shared<RecordingHost>()) {
    platform::registerHostApplication(host);
    platform::setLogicalProcessorCountOverride(processors);
  }
  ~HostScope() {
    platform::registerHostApplication(nullptr);
    platform::setLogicalProcessorCountOverride(std::nullopt);
  }
  std::shared_ptr<RecordingHost> host;
};

}  // namespace zelvani::testing
