#include "stand_in_excel.h"

#include <oleauto.h>

#include "com_support.h"

namespace zelvani::wintest {

namespace {
constexpr DISPID kStatusBar = 386;
}

StandInExcel& standInExcel() {
  static StandInExcel* app = new StandInExcel();  // lives as long as the process
  return *app;
}

HRESULT StandInExcel::registerRunning() {
  if (cookie_ != 0) return S_OK;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"Excel.Application", &clsid);
  if (FAILED(hr)) return hr;
  return RegisterActiveObject(static_cast<IDispatch*>(this), clsid, ACTIVEOBJECT_STRONG, &cookie_);
}

void StandInExcel::revokeRunning() {
  if (cookie_ == 0) return;
  RevokeActiveObject(cookie_, nullptr);
  cookie_ = 0;
}

std::vector<std::string> StandInExcel::takeTexts() {
  std::vector<std::string> out;
  out.swap(texts_);
  return out;
}

HRESULT StandInExcel::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG StandInExcel::AddRef() { return InterlockedIncrement(&refs_); }
ULONG StandInExcel::Release() { return InterlockedDecrement(&refs_); }

HRESULT StandInExcel::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT StandInExcel::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT StandInExcel::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (count == 1 && lstrcmpiW(names[0], L"StatusBar") == 0) {
    ids[0] = kStatusBar;
    return S_OK;
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT StandInExcel::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT*) {
  if (member != kStatusBar) return DISP_E_MEMBERNOTFOUND;
  if (flags == DISPATCH_PROPERTYGET) {
    if (result == nullptr) return E_INVALIDARG;
    VariantInit(result);
    V_VT(result) = VT_BSTR;
    const std::wstring last = texts_.empty() ? std::wstring() : toWide(texts_.back());
    V_BSTR(result) = SysAllocStringLen(last.data(), static_cast<UINT>(last.size()));
    return S_OK;
  }
  const bool wellFormed = (flags & DISPATCH_PROPERTYPUT) != 0 && params != nullptr && params->cArgs == 1 &&
                          params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT &&
                          V_VT(&params->rgvarg[0]) == VT_BSTR;
  if (!wellFormed) {
    ++malformedPuts_;
    return DISP_E_TYPEMISMATCH;
  }
  if (failPuts_) {
    if (exception != nullptr) {
      *exception = EXCEPINFO{};
      exception->scode = RPC_E_CALL_REJECTED;
      exception->bstrDescription = SysAllocString(L"Application is busy");
    }
    return DISP_E_EXCEPTION;
  }
  BSTR text = V_BSTR(&params->rgvarg[0]);
  texts_.push_back(toUtf8(text, SysStringLen(text)));
  return S_OK;
}

}  // namespace zelvani::wintest
