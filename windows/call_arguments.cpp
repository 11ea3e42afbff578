#include "call_arguments.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace zelvani::windows {

struct CallArguments::Arg {
  Arg() = default;
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;
  // Also runs when reading a later argument fails.
  ~Arg() {
    if (array != nullptr) SafeArrayUnaccessData(array);
  }

  const ParamInfo* param = nullptr;
  UINT argIndex = 0;
  bool present = false;

  double realValue = 0;
  int32_t intValue = 0;
  bool boolValue = false;
  TypeCode text;

  SAFEARRAY* array = nullptr;  // accessed while the call runs
  Array2D<double> doubles;
  Array2D<int32_t> ints;

  // Out parameters: the incoming value and where the result goes.
  int32_t intIn = 0;
  bool boolIn = false;
  VARIANT* target = nullptr;  // a typed by-reference Variant or a Variant holder
};

namespace {

constexpr int kMaxVariantNesting = 16;

[[noreturn]] void fault(HRESULT hr, UINT argIndex) { throw DispatchFault{hr, true, argIndex}; }
[[noreturn]] void fault(HRESULT hr) { throw DispatchFault{hr, false, 0}; }

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c);  // parameter names are ASCII
  return out;
}

std::string paramName(const ParamInfo& param) { return narrow(param.name); }

// Follows by-reference Variants down to the Variant that holds the value
// (which may itself be a typed reference).
VARIANT* innermost(VARIANT* v, UINT argIndex) {
  for (int depth = 0; V_VT(v) == (VT_BYREF | VT_VARIANT); ++depth) {
    if (V_VARIANTREF(v) == nullptr || depth == kMaxVariantNesting) fault(E_INVALIDARG, argIndex);
    v = V_VARIANTREF(v);
  }
  if ((V_VT(v) & VT_BYREF) != 0 && V_BYREF(v) == nullptr) fault(E_INVALIDARG, argIndex);
  return v;
}

// A Basic host leaves an optional argument out by passing this error value.
bool isMissingMarker(const VARIANT* v) {
  if (V_VT(v) == VT_ERROR) return V_ERROR(v) == DISP_E_PARAMNOTFOUND;
  if (V_VT(v) == (VT_BYREF | VT_ERROR)) return *V_ERRORREF(v) == DISP_E_PARAMNOTFOUND;
  return false;
}

class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&v_); }
  ~ScopedVariant() { VariantClear(&v_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* get() { return &v_; }

 private:
  VARIANT v_;
};

// The value of `source` as type vt.
void coerce(VARIANT* source, VARTYPE vt, LCID lcid, UINT argIndex, ScopedVariant& out) {
  ScopedVariant plain;
  HRESULT hr = VariantCopyInd(plain.get(), source);
  if (FAILED(hr)) fault(hr, argIndex);
  hr = VariantChangeTypeEx(out.get(), plain.get(), lcid, 0, vt);
  if (FAILED(hr)) fault(hr, argIndex);
}

double readReal(VARIANT* v, LCID lcid, UINT argIndex) {
  ScopedVariant r;
  coerce(v, VT_R8, lcid, argIndex, r);
  return V_R8(r.get());
}

int32_t readInt(VARIANT* v, VARTYPE vt, LCID lcid, UINT argIndex) {
  ScopedVariant r;
  coerce(v, vt, lcid, argIndex, r);
  return vt == VT_I2 ? V_I2(r.get()) : V_I4(r.get());
}

bool readBoolean(VARIANT* v, LCID lcid, UINT argIndex) {
  ScopedVariant r;
  coerce(v, VT_BOOL, lcid, argIndex, r);
  return V_BOOL(r.get()) != VARIANT_FALSE;
}

std::string toUtf8(BSTR text) {
  const UINT length = SysStringLen(text);
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// A null string (vbNullString) stays null: it matches no type letter.
TypeCode readString(VARIANT* v, LCID lcid, UINT argIndex) {
  if (V_VT(v) == VT_BSTR) return V_BSTR(v) == nullptr ? TypeCode{} : TypeCode{toUtf8(V_BSTR(v))};
  if (V_VT(v) == (VT_BYREF | VT_BSTR)) {
    BSTR text = *V_BSTRREF(v);
    return text == nullptr ? TypeCode{} : TypeCode{toUtf8(text)};
  }
  ScopedVariant r;
  coerce(v, VT_BSTR, lcid, argIndex, r);
  return V_BSTR(r.get()) == nullptr ? TypeCode{} : TypeCode{toUtf8(V_BSTR(r.get()))};
}

// The safe array an argument carries, checked to be two-dimensional with
// elements of type vt; nullptr for an array variable that holds no array.
SAFEARRAY* arrayOf(VARIANT* v, VARTYPE vt, std::size_t elementSize, UINT argIndex) {
  if ((V_VT(v) & VT_ARRAY) == 0 || (V_VT(v) & VT_TYPEMASK) != vt) fault(DISP_E_TYPEMISMATCH, argIndex);
  SAFEARRAY* psa = (V_VT(v) & VT_BYREF) != 0 ? *V_ARRAYREF(v) : V_ARRAY(v);
  if (psa == nullptr) return nullptr;
  if (SafeArrayGetDim(psa) != 2 || SafeArrayGetElemsize(psa) != elementSize) fault(DISP_E_TYPEMISMATCH, argIndex);
  VARTYPE stored = VT_EMPTY;
  if ((psa->fFeatures & FADF_HAVEVARTYPE) != 0 && SUCCEEDED(SafeArrayGetVartype(psa, &stored)) && stored != vt) {
    fault(DISP_E_TYPEMISMATCH, argIndex);
  }
  return psa;
}

struct Extent {
  int32_t lower;
  int32_t count;
};

// Bounds of dimension `dim` (1 = rows) as 32-bit indices.
Extent extentOf(SAFEARRAY* psa, UINT dim, const ParamInfo& param, UINT argIndex) {
  LONG lower = 0;
  LONG upper = 0;
  HRESULT hr = SafeArrayGetLBound(psa, dim, &lower);
  if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(psa, dim, &upper);
  if (FAILED(hr)) fault(hr, argIndex);
  const int64_t count = int64_t{upper} - lower + 1;
  if (count < 0 || count > std::numeric_limits<int32_t>::max()) {
    throw ArgumentError(paramName(param) + " has too many elements in dimension " + std::to_string(dim));
  }
  return {static_cast<int32_t>(lower), static_cast<int32_t>(count)};
}

}  // namespace

CallArguments::CallArguments(const MethodInfo& method, const DISPPARAMS& params, LCID lcid)
    : args_(method.params.size()) {
  const UINT count = params.cArgs;
  const UINT named = params.cNamedArgs;
  if (named > count || (count > 0 && params.rgvarg == nullptr) ||
      (named > 0 && params.rgdispidNamedArgs == nullptr)) {
    fault(E_INVALIDARG);
  }
  const UINT positional = count - named;
  if (positional > method.params.size()) fault(DISP_E_BADPARAMCOUNT);

  for (std::size_t i = 0; i < args_.size(); ++i) args_[i].param = &method.params[i];
  // Positional arguments come last in rgvarg, the first one at the very end.
  for (UINT p = 0; p < positional; ++p) {
    args_[p].present = true;
    args_[p].argIndex = count - 1 - p;
  }
  for (UINT n = 0; n < named; ++n) {
    const DISPID id = params.rgdispidNamedArgs[n];
    if (id < 0 || static_cast<std::size_t>(id) >= args_.size() || args_[static_cast<std::size_t>(id)].present) {
      fault(DISP_E_PARAMNOTFOUND, n);
    }
    args_[static_cast<std::size_t>(id)].present = true;
    args_[static_cast<std::size_t>(id)].argIndex = n;
  }

  for (Arg& arg : args_) {
    const ParamInfo& param = *arg.param;
    if (!arg.present) {
      // Too few positional arguments, or a named call that left one out.
      if (!param.optional) fault(named == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL);
      continue;
    }
    VARIANT* v = innermost(&params.rgvarg[arg.argIndex], arg.argIndex);
    if (isMissingMarker(v)) {
      if (!param.optional) fault(DISP_E_PARAMNOTOPTIONAL, arg.argIndex);
      arg.present = false;
      continue;
    }

    switch (param.type) {
      case ParamType::DoubleArray:
      case ParamType::Int32Array: {
        const bool isDouble = param.type == ParamType::DoubleArray;
        // An empty Variant or an unallocated array leaves the optional one out.
        if (param.optional && V_VT(v) == VT_EMPTY) {
          arg.present = false;
          break;
        }
        SAFEARRAY* psa = arrayOf(v, isDouble ? VT_R8 : VT_I4, isDouble ? sizeof(double) : sizeof(int32_t),
                                 arg.argIndex);
        if (psa == nullptr) {
          if (param.optional) {
            arg.present = false;
            break;
          }
          throw ArgumentError(paramName(param) + " holds no array");
        }
        const Extent rows = extentOf(psa, 1, param, arg.argIndex);
        const Extent cols = extentOf(psa, 2, param, arg.argIndex);
        void* data = nullptr;
        const HRESULT hr = SafeArrayAccessData(psa, &data);
        if (FAILED(hr)) fault(hr, arg.argIndex);
        arg.array = psa;
        // Safe arrays keep the first index varying fastest.
        if (isDouble) {
          arg.doubles = Array2D<double>::view(static_cast<double*>(data), rows.lower, cols.lower, rows.count,
                                              cols.count, StorageOrder::ColumnMajor);
        } else {
          arg.ints = Array2D<int32_t>::view(static_cast<int32_t*>(data), rows.lower, cols.lower, rows.count,
                                            cols.count, StorageOrder::ColumnMajor);
        }
        break;
      }
      case ParamType::String:
        arg.text = readString(v, lcid, arg.argIndex);
        break;
      case ParamType::Double:
        arg.realValue = readReal(v, lcid, arg.argIndex);
        break;
      case ParamType::Int16:
      case ParamType::Int32:
      case ParamType::Boolean: {
        if (param.passing == Passing::Out) {
          const VARTYPE declared = param.type == ParamType::Boolean ? VT_BOOL : VT_I4;
          if ((V_VT(v) & VT_BYREF) != 0) {
            // A typed variable receives the result only when it has the declared type.
            if (V_VT(v) != (VT_BYREF | declared)) fault(DISP_E_TYPEMISMATCH, arg.argIndex);
            arg.target = v;
          } else if (v != &params.rgvarg[arg.argIndex]) {
            arg.target = v;  // a Variant variable: it takes the declared type
          }
          // Passed by value (a literal): read, and the result is not returned.
        }
        if (param.type == ParamType::Boolean) {
          arg.boolValue = readBoolean(v, lcid, arg.argIndex);
        } else {
          arg.intValue = readInt(v, param.type == ParamType::Int16 ? VT_I2 : VT_I4, lcid, arg.argIndex);
        }
        arg.boolIn = arg.boolValue;
        arg.intIn = arg.intValue;
        break;
      }
    }
  }
}

CallArguments::~CallArguments() = default;

CallArguments::Arg& CallArguments::at(std::size_t i, ParamType type) {
  if (i >= args_.size() || args_[i].param->type != type) {
    throw std::logic_error("parameter table and method call disagree");
  }
  return args_[i];
}

Array2D<double>& CallArguments::doubleArray(std::size_t i) { return at(i, ParamType::DoubleArray).doubles; }

Array2D<int32_t>& CallArguments::int32Array(std::size_t i) { return at(i, ParamType::Int32Array).ints; }

const Array2D<int32_t>* CallArguments::optionalInt32Array(std::size_t i) {
  Arg& arg = at(i, ParamType::Int32Array);
  return arg.present ? &arg.ints : nullptr;
}

const TypeCode& CallArguments::string(std::size_t i) { return at(i, ParamType::String).text; }

double CallArguments::real(std::size_t i) { return at(i, ParamType::Double).realValue; }

int16_t CallArguments::int16(std::size_t i) { return static_cast<int16_t>(at(i, ParamType::Int16).intValue); }

int32_t CallArguments::int32(std::size_t i) {
  // An omitted optional count is 0, which is where intValue starts.
  return at(i, ParamType::Int32).intValue;
}

bool CallArguments::boolean(std::size_t i) { return at(i, ParamType::Boolean).boolValue; }

bool& CallArguments::booleanOut(std::size_t i) { return at(i, ParamType::Boolean).boolValue; }

int32_t& CallArguments::int32Out(std::size_t i) { return at(i, ParamType::Int32).intValue; }

void CallArguments::writeBack(bool completed) {
  for (Arg& arg : args_) {
    if (arg.target == nullptr) continue;
    VARIANT* t = arg.target;
    if (arg.param->type == ParamType::Boolean) {
      if (!completed && arg.boolValue == arg.boolIn) continue;
      const VARIANT_BOOL value = arg.boolValue ? VARIANT_TRUE : VARIANT_FALSE;
      if (V_VT(t) == (VT_BYREF | VT_BOOL)) {
        *V_BOOLREF(t) = value;
      } else {
        VariantClear(t);
        V_VT(t) = VT_BOOL;
        V_BOOL(t) = value;
      }
    } else {
      if (!completed && arg.intValue == arg.intIn) continue;
      if (V_VT(t) == (VT_BYREF | VT_I4)) {
        *V_I4REF(t) = arg.intValue;
      } else {
        VariantClear(t);
        V_VT(t) = VT_I4;
        V_I4(t) = arg.intValue;
      }
    }
  }
}

}  // namespace zelvani::windows
