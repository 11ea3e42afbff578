#include "zelvani_dll.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace zelvani::wintest {
namespace {

std::atomic<int> posedCount{0};

BOOL WINAPI posedAffinity(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
  const BOOL ok = GetProcessAffinityMask(process, processMask, systemMask);
  const int n = posedCount.load();
  if (ok && n > 0) {
    const DWORD_PTR mask = n >= 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << n) - 1);
    *processMask = mask;
    *systemMask = mask;
  }
  return ok;
}

// Points the module's import of kernel32!name at `replacement`. The DLL
// keeps its own import table, so only its view of the machine changes.
bool patchImport(HMODULE module, const char* name, void* replacement) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return false;
  bool patched = false;
  for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name != 0;
       ++desc) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), "KERNEL32.dll") != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      patched = true;
    }
  }
  return patched;
}

}  // namespace

ZelvaniDll& ZelvaniDll::instance() {
  static ZelvaniDll* dll = new ZelvaniDll();
  return *dll;
}

ZelvaniDll::ZelvaniDll() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dllPath(path, n);
  dllPath = dllPath.substr(0, dllPath.find_last_of(L"\\/") + 1) + L"ZelvaniLib.dll";
  HMODULE module = LoadLibraryW(dllPath.c_str());
  if (module == nullptr) {
    error_ = "LoadLibrary(ZelvaniLib.dll) failed with error " + std::to_string(GetLastError());
    return;
  }
  if (!patchImport(module, "GetProcessAffinityMask", reinterpret_cast<void*>(&posedAffinity))) {
    error_ = "ZelvaniLib.dll does not import GetProcessAffinityMask; cannot pose processor counts";
    return;
  }
  createMainClass_ = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "CreateMainClass")));
  if (createMainClass_ == nullptr) error_ = "ZelvaniLib.dll exports no CreateMainClass";
}

void ZelvaniDll::poseProcessors(std::optional<int> count) { posedCount.store(count.value_or(0)); }

int ZelvaniDll::realProcessors() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return 0;
  return std::popcount(processMask);
}

}  // namespace zelvani::wintest
