#pragma once
// What the automation object shows the host: its three methods, each with a
// dispatch id and its parameters in declaration order. Parameter dispatch ids
// are the parameters' positions from 0, as named arguments expect.

#include <windows.h>

#include <cstddef>
#include <span>

namespace zelvani::windows {

enum class ParamType { DoubleArray, Int32Array, String, Double, Int16, Int32, Boolean };

// In: read only. InOut: an array filled in place. Out: a by-reference scalar
// the pass writes back.
enum class Passing { In, InOut, Out };

struct ParamInfo {
  const wchar_t* name;
  ParamType type;
  Passing passing;
  bool optional;
};

struct MethodInfo {
  const wchar_t* name;
  DISPID dispid;
  std::span<const ParamInfo> params;
  std::size_t required;  // the leading parameters a call must supply
};

enum : DISPID { kDispidZelvaniDbl = 1, kDispidZelvaniPert = 2, kDispidZelvaniSeries = 3 };

std::span<const MethodInfo> methods();
const MethodInfo* findMethod(DISPID dispid);
// Case-insensitive, as Basic hosts spell names as they like.
const MethodInfo* findMethod(const wchar_t* name);
// The parameter's position, or DISPID_UNKNOWN.
DISPID findParam(const MethodInfo& method, const wchar_t* name);

}  // namespace zelvani::windows
