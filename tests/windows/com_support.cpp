#include "com_support.h"

#include <stdexcept>

namespace zelvani::wintest {

std::string toUtf8(const wchar_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

SafeArrayVar& SafeArrayVar::operator=(SafeArrayVar&& other) noexcept {
  if (this != &other) {
    reset();
    psa_ = other.psa_;
    other.psa_ = nullptr;
  }
  return *this;
}

void SafeArrayVar::reset() {
  if (psa_ != nullptr) SafeArrayDestroy(psa_);
  psa_ = nullptr;
}

namespace {

template <class T>
SafeArrayVar makeArray(const Array2D<T>& values, VARTYPE vt) {
  // SafeArrayCreate takes the bounds from the first (row) dimension on.
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(values.extent(0)), values.lower(0)},
                              {static_cast<ULONG>(values.extent(1)), values.lower(1)}};
  SafeArrayVar var(SafeArrayCreate(vt, 2, bounds));
  if (var.get() == nullptr) throw std::runtime_error("SafeArrayCreate failed");
  for (int32_t i = 0; i < values.extent(0); ++i) {
    for (int32_t j = 0; j < values.extent(1); ++j) {
      LONG index[2] = {values.lower(0) + i, values.lower(1) + j};
      T element = values(int64_t{values.lower(0)} + i, int64_t{values.lower(1)} + j);
      if (FAILED(SafeArrayPutElement(var.get(), index, &element))) throw std::runtime_error("SafeArrayPutElement failed");
    }
  }
  return var;
}

template <class T>
Array2D<T> readArray(SAFEARRAY* psa) {
  LONG lower[2];
  LONG upper[2];
  for (UINT d = 0; d < 2; ++d) {
    SafeArrayGetLBound(psa, d + 1, &lower[d]);
    SafeArrayGetUBound(psa, d + 1, &upper[d]);
  }
  Array2D<T> out(lower[0], lower[1], upper[0] - lower[0] + 1, upper[1] - lower[1] + 1);
  for (LONG r = lower[0]; r <= upper[0]; ++r) {
    for (LONG c = lower[1]; c <= upper[1]; ++c) {
      LONG index[2] = {r, c};
      if (FAILED(SafeArrayGetElement(psa, index, &out(r, c)))) throw std::runtime_error("SafeArrayGetElement failed");
    }
  }
  return out;
}

}  // namespace

SafeArrayVar makeSafeArray(const Array2D<double>& values) { return makeArray(values, VT_R8); }
SafeArrayVar makeSafeArray(const Array2D<int32_t>& values) { return makeArray(values, VT_I4); }
Array2D<double> readDoubles(SAFEARRAY* psa) { return readArray<double>(psa); }
Array2D<int32_t> readInt32s(SAFEARRAY* psa) { return readArray<int32_t>(psa); }

CallArgs::~CallArgs() {
  for (Arg& a : args_) {
    if (a.owned) VariantClear(&a.v);
  }
}

void CallArgs::value(VARIANT v, std::optional<DISPID> name) { args_.push_back({v, name, true}); }

void CallArgs::reference(VARTYPE vt, void* target, std::optional<DISPID> name) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = static_cast<VARTYPE>(VT_BYREF | vt);
  V_BYREF(&v) = target;
  args_.push_back({v, name, false});
}

void CallArgs::arrayValue(VARTYPE elementType, SAFEARRAY* psa, std::optional<DISPID> name) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = static_cast<VARTYPE>(VT_ARRAY | elementType);
  V_ARRAY(&v) = psa;
  args_.push_back({v, name, false});
}

void CallArgs::missing(std::optional<DISPID> name) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_ERROR;
  V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
  args_.push_back({v, name, true});
}

DISPPARAMS CallArgs::build() {
  rgvarg_.clear();
  named_.clear();
  std::vector<VARIANT> positional;
  for (const Arg& a : args_) {
    if (a.name) {
      rgvarg_.push_back(a.v);
      named_.push_back(*a.name);
    } else {
      if (!named_.empty()) throw std::logic_error("positional argument after a named one");
      positional.push_back(a.v);
    }
  }
  for (auto it = positional.rbegin(); it != positional.rend(); ++it) rgvarg_.push_back(*it);
  return DISPPARAMS{rgvarg_.empty() ? nullptr : rgvarg_.data(), named_.empty() ? nullptr : named_.data(),
                    static_cast<UINT>(rgvarg_.size()), static_cast<UINT>(named_.size())};
}

UINT CallArgs::rgvargIndex(std::size_t added) const {
  UINT namedBefore = 0;
  UINT positionalBefore = 0;
  UINT namedTotal = 0;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (args_[i].name) ++namedTotal;
    if (i < added) (args_[i].name ? namedBefore : positionalBefore)++;
  }
  if (args_[added].name) return namedBefore;
  return count() - 1 - positionalBefore;
}

VARIANT variantOf(int16_t v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_I2;
  V_I2(&r) = v;
  return r;
}

VARIANT variantOf(int32_t v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_I4;
  V_I4(&r) = v;
  return r;
}

VARIANT variantOf(double v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_R8;
  V_R8(&r) = v;
  return r;
}

VARIANT boolVariant(bool v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_BOOL;
  V_BOOL(&r) = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

VARIANT stringVariant(const std::optional<std::string>& v) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = VT_BSTR;
  if (v) {
    const std::wstring wide = toWide(*v);
    V_BSTR(&r) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  } else {
    V_BSTR(&r) = nullptr;
  }
  return r;
}

InvokeResult invokeMethod(IDispatch* object, DISPID member, CallArgs& args, WORD flags) {
  DISPPARAMS params = args.build();
  EXCEPINFO info{};
  VARIANT result;
  VariantInit(&result);
  InvokeResult out;
  out.hr = object->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &info, &out.argErr);
  if (out.hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
    out.scode = info.scode;
    if (info.bstrSource) out.source = toUtf8(info.bstrSource, SysStringLen(info.bstrSource));
    if (info.bstrDescription) out.description = toUtf8(info.bstrDescription, SysStringLen(info.bstrDescription));
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  VariantClear(&result);
  return out;
}

HRESULT idsOfNames(IDispatch* object, const std::vector<std::wstring>& names, std::vector<DISPID>& ids) {
  std::vector<LPOLESTR> raw;
  for (const std::wstring& n : names) raw.push_back(const_cast<LPOLESTR>(n.c_str()));
  ids.assign(names.size(), 12345);
  return object->GetIDsOfNames(IID_NULL, raw.data(), static_cast<UINT>(raw.size()), LOCALE_USER_DEFAULT, ids.data());
}

DISPID dispidOf(IDispatch* object, const std::wstring& method) {
  std::vector<DISPID> ids;
  if (FAILED(idsOfNames(object, {method}, ids))) return DISPID_UNKNOWN;
  return ids[0];
}

}  // namespace zelvani::wintest
