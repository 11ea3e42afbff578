// The DLL's one export and its entry point.

#include <windows.h>
#include <oaidl.h>

#include "main_class_dispatch.h"
#include "platform/win32/running_host.h"

// A new automation object for every call; the caller owns its one reference.
extern "C" IDispatch* __stdcall CreateMainClass() { return zelvani::windows::MainClassDispatch::create(); }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // On process exit (reserved != nullptr) COM may be torn down before our
  // statics are destroyed, so the held host object must not be released.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) zelvani::platform::win32::abandonHostReferences();
  return TRUE;
}
