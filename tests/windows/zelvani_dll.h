#pragma once
// The DLL under test, loaded as a Basic Declare statement loads it.

#include <windows.h>
#include <oaidl.h>

#include <optional>
#include <string>

namespace zelvani::wintest {

class ZelvaniDll {
 public:
  // Loads ZelvaniLib.dll from beside the test program. Never unloaded: the
  // library's worker threads stay parked in it for the process's lifetime.
  static ZelvaniDll& instance();

  bool loaded() const { return createMainClass_ != nullptr; }
  const std::string& loadError() const { return error_; }

  // What CreateMainClass returns (one reference, owned by the caller).
  IDispatch* create() const { return createMainClass_(); }

  // Makes the DLL see a machine with `count` logical processors by answering
  // its processor-affinity queries (the only source of its count);
  // std::nullopt gives the real answer again.
  void poseProcessors(std::optional<int> count);
  // The processor count of this machine as the DLL would see it unposed.
  static int realProcessors();

 private:
  ZelvaniDll();
  using CreateFn = IDispatch*(__stdcall*)();
  CreateFn createMainClass_ = nullptr;
  std::string error_;
};

}  // namespace zelvani::wintest
