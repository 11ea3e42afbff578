#pragma once
// Calling an IDispatch the way a Basic host's late binding does: names
// resolved with GetIDsOfNames, arguments in a DISPPARAMS (positional ones
// reversed, named ones first), variables by reference and literals by value.

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "zelvani/array2d.h"

namespace zelvani::wintest {

std::string toUtf8(const wchar_t* text, std::size_t length);
std::wstring toWide(const std::string& utf8);

// A safe array owned by the test, as a Basic array variable owns its array.
class SafeArrayVar {
 public:
  SafeArrayVar() = default;
  explicit SafeArrayVar(SAFEARRAY* psa) : psa_(psa) {}
  ~SafeArrayVar() { reset(); }
  SafeArrayVar(SafeArrayVar&& other) noexcept : psa_(other.psa_) { other.psa_ = nullptr; }
  SafeArrayVar& operator=(SafeArrayVar&& other) noexcept;
  SafeArrayVar(const SafeArrayVar&) = delete;
  SafeArrayVar& operator=(const SafeArrayVar&) = delete;

  SAFEARRAY* get() const { return psa_; }
  SAFEARRAY** address() { return &psa_; }
  void reset();

 private:
  SAFEARRAY* psa_ = nullptr;
};

// A two-dimensional array made by SafeArrayCreate with the bounds and
// elements of `values` (VT_R8 or VT_I4).
SafeArrayVar makeSafeArray(const Array2D<double>& values);
SafeArrayVar makeSafeArray(const Array2D<int32_t>& values);
// A copy of a safe array's elements with its bounds.
Array2D<double> readDoubles(SAFEARRAY* psa);
Array2D<int32_t> readInt32s(SAFEARRAY* psa);

// The arguments of one call. Each add* appends the next parameter; by-value
// arguments are owned here, by-reference ones point at the caller's storage.
class CallArgs {
 public:
  CallArgs() = default;
  ~CallArgs();
  CallArgs(const CallArgs&) = delete;
  CallArgs& operator=(const CallArgs&) = delete;

  // Takes ownership of `value` (a BSTR inside is freed with the arguments).
  void value(VARIANT value, std::optional<DISPID> name = std::nullopt);
  // VT_BYREF | vt pointing at `target`.
  void reference(VARTYPE vt, void* target, std::optional<DISPID> name = std::nullopt);
  // An array by value: the Variant refers to the caller's array, which stays the caller's.
  void arrayValue(VARTYPE elementType, SAFEARRAY* psa, std::optional<DISPID> name = std::nullopt);
  // The error value a host sends for an argument it leaves out.
  void missing(std::optional<DISPID> name = std::nullopt);

  // Positional arguments come first, in declaration order; named ones after.
  DISPPARAMS build();
  UINT count() const { return static_cast<UINT>(args_.size()); }
  // Index in rgvarg of the argument added as number `added` (from 0).
  UINT rgvargIndex(std::size_t added) const;

 private:
  struct Arg {
    VARIANT v;
    std::optional<DISPID> name;
    bool owned;
  };
  std::vector<Arg> args_;
  std::vector<VARIANT> rgvarg_;
  std::vector<DISPID> named_;
};

VARIANT variantOf(int16_t v);
VARIANT variantOf(int32_t v);
VARIANT variantOf(double v);
VARIANT boolVariant(bool v);
// A BSTR Variant; std::nullopt gives a null BSTR.
VARIANT stringVariant(const std::optional<std::string>& v);

struct InvokeResult {
  HRESULT hr = E_FAIL;
  UINT argErr = 0xFFFFFFFF;
  HRESULT scode = S_OK;
  std::string source;
  std::string description;
};

// Invoke as a method call, with an EXCEPINFO and puArgErr like a Basic host.
InvokeResult invokeMethod(IDispatch* object, DISPID member, CallArgs& args, WORD flags = DISPATCH_METHOD);

// GetIDsOfNames for a method name followed by parameter names.
HRESULT idsOfNames(IDispatch* object, const std::vector<std::wstring>& names, std::vector<DISPID>& ids);
DISPID dispidOf(IDispatch* object, const std::wstring& method);

// An IDispatch reference released at scope end.
class DispatchPtr {
 public:
  explicit DispatchPtr(IDispatch* p = nullptr) : p_(p) {}
  ~DispatchPtr() {
    if (p_ != nullptr) p_->Release();
  }
  DispatchPtr(const DispatchPtr&) = delete;
  DispatchPtr& operator=(const DispatchPtr&) = delete;
  IDispatch* get() const { return p_; }
  IDispatch* operator->() const { return p_; }

 private:
  IDispatch* p_;
};

}  // namespace zelvani::wintest
