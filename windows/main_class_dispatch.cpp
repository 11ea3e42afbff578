#include "main_class_dispatch.h"

#include <exception>
#include <new>
#include <string>

#include "call_arguments.h"
#include "method_table.h"
#include "zelvani/errors.h"

namespace zelvani::windows {
namespace {

void callMethod(MainClass& m, DISPID member, CallArguments& a) {
  switch (member) {
    case kDispidZelvaniDbl:
      m.zelvaniDbl(a.doubleArray(0), a.string(1), a.real(2), a.boolean(3), a.int16(4), a.real(5), a.real(6),
                   a.real(7), a.int16(8), a.int32(9), a.int16(10), a.int32(11), a.int16(12), a.int16(13),
                   a.int16(14), a.int16(15), a.int16(16));
      return;
    case kDispidZelvaniPert:
      m.zelvaniPert(a.doubleArray(0), a.int32Array(1), a.booleanOut(2), a.string(3), a.real(4), a.boolean(5),
                    a.int16(6), a.real(7), a.real(8), a.real(9), a.int16(10), a.int32(11), a.int16(12),
                    a.int32(13), a.int16(14), a.int16(15), a.int16(16), a.int16(17), a.int16(18), a.int16(19),
                    a.int16(20), a.int16(21), a.int16(22), a.int32(23), a.doubleArray(24), a.doubleArray(25),
                    a.doubleArray(26), a.real(27), a.boolean(28), a.int32(29), a.int32(30),
                    a.optionalInt32Array(31));
      return;
    case kDispidZelvaniSeries:
      m.zelvaniSeries(a.doubleArray(0), a.int32Array(1), a.booleanOut(2), a.string(3), a.real(4), a.int32Out(5),
                      a.int16(6), a.boolean(7), a.int16(8), a.real(9), a.real(10), a.real(11), a.int16(12),
                      a.int32(13), a.int16(14), a.int32(15), a.int16(16), a.int16(17), a.int16(18), a.int16(19),
                      a.int16(20), a.int16(21), a.int16(22), a.int16(23), a.int16(24), a.int32(25), a.real(26),
                      a.doubleArray(27), a.doubleArray(28), a.doubleArray(29), a.real(30), a.boolean(31),
                      a.int32(32), a.int32(33), a.optionalInt32Array(34), a.int32(35));
      return;
  }
}

BSTR toBstr(const std::string& utf8) {
  const int n = utf8.empty() ? 0
                             : MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (out != nullptr && n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out, n);
  }
  return out;
}

HRESULT failureCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Index: return kIndexFailure;
    case ErrorKind::Host: return kHostFailure;
    case ErrorKind::Arithmetic: return kArithmeticFailure;
    case ErrorKind::Argument: return kArgumentFailure;
  }
  return kInternalFailure;
}

// Reports a failed pass to the host as an automation exception whose
// description begins with the kind word.
HRESULT exceptionResult(EXCEPINFO* exception, HRESULT code, const char* kind, const char* message) noexcept {
  if (exception == nullptr) return DISP_E_EXCEPTION;
  try {
    const std::string description = std::string(kind) + ": " + message;
    *exception = EXCEPINFO{};
    exception->scode = code;
    exception->bstrSource = SysAllocString(L"ZelvaniLib");
    exception->bstrDescription = toBstr(description);
    return DISP_E_EXCEPTION;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

IDispatch* MainClassDispatch::create() noexcept {
  try {
    return new MainClassDispatch(CreateMainClass());
  } catch (...) {
    return nullptr;
  }
}

MainClassDispatch::MainClassDispatch(std::unique_ptr<MainClass> impl) : impl_(std::move(impl)) {}

HRESULT MainClassDispatch::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MainClassDispatch::AddRef() { return ++refs_; }

ULONG MainClassDispatch::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT MainClassDispatch::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT MainClassDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT MainClassDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_POINTER;
  const MethodInfo* method = findMethod(names[0]);
  if (method == nullptr) {
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  ids[0] = method->dispid;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    ids[i] = findParam(*method, names[i]);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT MainClassDispatch::Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* exception, UINT* argErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const MethodInfo* method = findMethod(member);
  if (method == nullptr || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (params == nullptr) return E_INVALIDARG;
  if (result != nullptr) VariantInit(result);

  // Nothing may escape into the host: every failure becomes an HRESULT.
  try {
    CallArguments args(*method, *params, lcid);
    try {
      callMethod(*impl_, member, args);
    } catch (...) {
      args.writeBack(false);
      throw;
    }
    args.writeBack(true);
    return S_OK;
  } catch (const DispatchFault& f) {
    if (f.hasArgIndex && argErr != nullptr) *argErr = f.argIndex;
    return f.hr;
  } catch (const Error& e) {
    return exceptionResult(exception, failureCode(e.kind()), errorKindName(e.kind()), e.what());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return exceptionResult(exception, kInternalFailure, "internal", e.what());
  } catch (...) {
    return exceptionResult(exception, kInternalFailure, "internal", "unexpected failure");
  }
}

}  // namespace zelvani::windows
