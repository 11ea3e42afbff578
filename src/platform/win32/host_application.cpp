// The running host application on Windows: the spreadsheet's Application
// object, found in the running object table by its programmatic identifier,
// whose StatusBar property receives the progress texts.
//
// registerHostApplication() is an override here: an application registered
// by the embedding program is used instead of the lookup, and nullptr
// restores the lookup. The DLL itself never registers one.

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/running_host.h"
#include "zelvani/errors.h"
#include "zelvani/platform.h"

namespace zelvani::platform {
namespace {

constexpr DISPID kStatusBarDispid = 386;

std::atomic<bool> processTerminating{false};
std::mutex hostMutex;
std::shared_ptr<HostApplication> registeredHost;

std::string hresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(const wchar_t* text, UINT length) {
  if (text == nullptr || length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// The application object of a running spreadsheet, held for as long as the
// library keeps this wrapper.
class RunningHostApplication final : public HostApplication {
 public:
  explicit RunningHostApplication(IDispatch* app) : app_(app) {}
  RunningHostApplication(const RunningHostApplication&) = delete;
  RunningHostApplication& operator=(const RunningHostApplication&) = delete;
  ~RunningHostApplication() override {
    if (!processTerminating.load()) app_->Release();
  }

  void setStatusBar(const std::string& text) override {
    const std::wstring wide = widen(text);
    BSTR value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (value == nullptr) throw HostError("no memory for the status bar text");
    VARIANT arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BSTR;
    V_BSTR(&arg) = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr = app_->Invoke(kStatusBarDispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                    &params, nullptr, &info, &argErr);
    VariantClear(&arg);
    if (FAILED(hr)) {
      std::string detail;
      if (hr == DISP_E_EXCEPTION) {
        if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
        if (info.bstrDescription != nullptr) {
          detail = ": " + narrow(info.bstrDescription, SysStringLen(info.bstrDescription));
        }
      }
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrHelpFile);
      throw HostError("setting the host application's StatusBar failed with HRESULT " + hresultText(hr) + detail);
    }
  }

 private:
  IDispatch* app_;
};

[[noreturn]] void lookupFailed(const char* step, HRESULT hr) {
  throw HostError(std::string("no running host application (Excel.Application): ") + step +
                  " failed with HRESULT " + hresultText(hr));
}

std::shared_ptr<HostApplication> lookUpRunningHost() {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"Excel.Application", &clsid);
  if (FAILED(hr)) lookupFailed("CLSIDFromProgID", hr);
  IUnknown* unknown = nullptr;
  hr = GetActiveObject(clsid, nullptr, &unknown);
  if (FAILED(hr)) lookupFailed("GetActiveObject", hr);
  if (unknown == nullptr) lookupFailed("GetActiveObject", E_POINTER);
  IDispatch* app = nullptr;
  hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&app));
  unknown->Release();
  if (FAILED(hr) || app == nullptr) lookupFailed("QueryInterface(IDispatch)", FAILED(hr) ? hr : E_NOINTERFACE);
  try {
    return std::make_shared<RunningHostApplication>(app);
  } catch (...) {
    app->Release();
    throw;
  }
}

}  // namespace

void registerHostApplication(std::shared_ptr<HostApplication> app) {
  std::lock_guard<std::mutex> lock(hostMutex);
  registeredHost = std::move(app);
}

std::shared_ptr<HostApplication> findHostApplication() {
  {
    std::lock_guard<std::mutex> lock(hostMutex);
    if (registeredHost) return registeredHost;
  }
  return lookUpRunningHost();
}

namespace win32 {
void abandonHostReferences() noexcept { processTerminating.store(true); }
}  // namespace win32

}  // namespace zelvani::platform
