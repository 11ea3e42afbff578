#pragma once
// MainClass as an automation object: a hand-written IDispatch, so a Basic
// host calls zelvaniDbl, zelvaniPert and zelvaniSeries by name without any
// type library or registration.

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <memory>

#include "zelvani/main_class.h"

namespace zelvani::windows {

// Kinds of library failure as error numbers a Basic handler can test
// (vbObjectError + 513 ... + 516); the description starts with the kind word.
enum : HRESULT {
  kIndexFailure = static_cast<HRESULT>(0x80040201),
  kHostFailure = static_cast<HRESULT>(0x80040202),
  kArithmeticFailure = static_cast<HRESULT>(0x80040203),
  kArgumentFailure = static_cast<HRESULT>(0x80040204),
  kInternalFailure = static_cast<HRESULT>(0x80040205),
};

class MainClassDispatch final : public IDispatch {
 public:
  // A new object holding one reference, or nullptr when memory ran out.
  static IDispatch* create() noexcept;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argErr) override;

 private:
  explicit MainClassDispatch(std::unique_ptr<MainClass> impl);
  ~MainClassDispatch() = default;

  std::atomic<ULONG> refs_{1};
  std::unique_ptr<MainClass> impl_;
};

}  // namespace zelvani::windows
