#include "method_table.h"

namespace zelvani::windows {
namespace {

using T = ParamType;
constexpr Passing In = Passing::In;

constexpr ParamInfo kDbl[] = {
    {L"imageData", T::DoubleArray, Passing::InOut, false},
    {L"typeOption", T::String, In, false},
    {L"eqnParameter", T::Double, In, false},
    {L"flagSmooth", T::Boolean, In, false},
    {L"flagDllOption", T::Int16, In, false},
    {L"zr", T::Double, In, false},
    {L"zi", T::Double, In, false},
    {L"scaleTerm", T::Double, In, false},
    {L"res", T::Int16, In, false},
    {L"maxIter", T::Int32, In, false},
    {L"refreshType", T::Int16, In, false},
    {L"prevMaxIter", T::Int32, In, false},
    {L"r1", T::Int16, In, false},
    {L"c1", T::Int16, In, false},
    {L"navSize", T::Int16, In, false},
    {L"rSize", T::Int16, In, false},
    {L"cSize", T::Int16, In, false},
};

constexpr ParamInfo kPert[] = {
    {L"imageData", T::DoubleArray, Passing::InOut, false},
    {L"glitchFlag", T::Int32Array, Passing::InOut, false},
    {L"flagGlitch", T::Boolean, Passing::Out, false},
    {L"typeOption", T::String, In, false},
    {L"eqnParameter", T::Double, In, false},
    {L"flagSmooth", T::Boolean, In, false},
    {L"flagDllOption", T::Int16, In, false},
    {L"x0", T::Double, In, false},
    {L"y0", T::Double, In, false},
    {L"scaleTerm", T::Double, In, false},
    {L"res", T::Int16, In, false},
    {L"maxIter", T::Int32, In, false},
    {L"refreshType", T::Int16, In, false},
    {L"prevMaxIter", T::Int32, In, false},
    {L"dr", T::Int16, In, false},
    {L"dc", T::Int16, In, false},
    {L"navSize", T::Int16, In, false},
    {L"rr1", T::Int16, In, false},
    {L"rr2", T::Int16, In, false},
    {L"cc1", T::Int16, In, false},
    {L"cc2", T::Int16, In, false},
    {L"rRef", T::Int16, In, false},
    {L"cRef", T::Int16, In, false},
    {L"numPointsMP", T::Int32, In, false},
    {L"xMP", T::DoubleArray, In, false},
    {L"yMP", T::DoubleArray, In, false},
    {L"glitchDetect", T::DoubleArray, In, false},
    {L"divThreshold", T::Double, In, false},
    {L"flagDebugGlitch", T::Boolean, In, false},
    {L"iteration", T::Int32, In, false},
    {L"maxPastRef", T::Int32, In, false},
    {L"prevGlitchFlag", T::Int32Array, In, true},
};

constexpr ParamInfo kSeries[] = {
    {L"imageData", T::DoubleArray, Passing::InOut, false},
    {L"glitchFlag", T::Int32Array, Passing::InOut, false},
    {L"flagGlitch", T::Boolean, Passing::Out, false},
    {L"typeOption", T::String, In, false},
    {L"eqnParameter", T::Double, In, false},
    {L"numSkip", T::Int32, Passing::Out, false},
    {L"orderOption", T::Int16, In, false},
    {L"flagSmooth", T::Boolean, In, false},
    {L"flagDllOption", T::Int16, In, false},
    {L"x0", T::Double, In, false},
    {L"y0", T::Double, In, false},
    {L"scaleTerm", T::Double, In, false},
    {L"res", T::Int16, In, false},
    {L"maxIter", T::Int32, In, false},
    {L"refreshType", T::Int16, In, false},
    {L"prevMaxIter", T::Int32, In, false},
    {L"dr", T::Int16, In, false},
    {L"dc", T::Int16, In, false},
    {L"navSize", T::Int16, In, false},
    {L"rr1", T::Int16, In, false},
    {L"rr2", T::Int16, In, false},
    {L"cc1", T::Int16, In, false},
    {L"cc2", T::Int16, In, false},
    {L"rRef", T::Int16, In, false},
    {L"cRef", T::Int16, In, false},
    {L"numPointsMP", T::Int32, In, false},
    {L"seriesTolerance", T::Double, In, false},
    {L"xMP", T::DoubleArray, In, false},
    {L"yMP", T::DoubleArray, In, false},
    {L"glitchDetect", T::DoubleArray, In, false},
    {L"divThreshold", T::Double, In, false},
    {L"flagDebugGlitch", T::Boolean, In, false},
    {L"iteration", T::Int32, In, false},
    {L"maxPastRef", T::Int32, In, false},
    {L"prevGlitchFlag", T::Int32Array, In, true},
    {L"prevGlitchInfo2", T::Int32, In, true},
};

constexpr MethodInfo kMethods[] = {
    {L"zelvaniDbl", kDispidZelvaniDbl, kDbl, 17},
    {L"zelvaniPert", kDispidZelvaniPert, kPert, 31},
    {L"zelvaniSeries", kDispidZelvaniSeries, kSeries, 34},
};

// Names are ASCII, so folding ASCII letters is enough and ignores the locale.
wchar_t fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool sameName(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

std::span<const MethodInfo> methods() { return kMethods; }

const MethodInfo* findMethod(DISPID dispid) {
  for (const MethodInfo& m : kMethods) {
    if (m.dispid == dispid) return &m;
  }
  return nullptr;
}

const MethodInfo* findMethod(const wchar_t* name) {
  if (name == nullptr) return nullptr;
  for (const MethodInfo& m : kMethods) {
    if (sameName(m.name, name)) return &m;
  }
  return nullptr;
}

DISPID findParam(const MethodInfo& method, const wchar_t* name) {
  if (name == nullptr) return DISPID_UNKNOWN;
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    if (sameName(method.params[i].name, name)) return static_cast<DISPID>(i);
  }
  return DISPID_UNKNOWN;
}

}  // namespace zelvani::windows
