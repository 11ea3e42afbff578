#pragma once
// The arguments of one Invoke, bound to a method's parameters and read into
// the types the library takes.
//
// Everything a Basic host really sends is accepted: variables by reference,
// literals by value, any of them inside a by-reference Variant, scalars of
// another type (coerced with the caller's locale, so a Long may stand where
// an Integer is expected while it fits), and two-dimensional safe arrays of
// Double or Long with any lower bounds. Arrays are used in place: the library
// views the caller's elements and writes them only when a pass completes.

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "method_table.h"
#include "zelvani/array2d.h"
#include "zelvani/main_class.h"

namespace zelvani::windows {

// An argument the host got wrong: the HRESULT Invoke returns and, for faults
// of one argument, its index in DISPPARAMS::rgvarg.
struct DispatchFault {
  HRESULT hr;
  bool hasArgIndex;
  UINT argIndex;
};

class CallArguments {
 public:
  // Binds positional (reversed) and named arguments to the parameters and
  // reads every value, so nothing runs unless all are right. Throws
  // DispatchFault for a malformed call, zelvani::ArgumentError for an array
  // the library cannot take.
  CallArguments(const MethodInfo& method, const DISPPARAMS& params, LCID lcid);
  ~CallArguments();
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;

  Array2D<double>& doubleArray(std::size_t i);
  Array2D<int32_t>& int32Array(std::size_t i);
  // nullptr when the optional array was left out.
  const Array2D<int32_t>* optionalInt32Array(std::size_t i);
  const TypeCode& string(std::size_t i);
  double real(std::size_t i);
  int16_t int16(std::size_t i);
  int32_t int32(std::size_t i);
  bool boolean(std::size_t i);
  // The library's side of an out parameter, written back by writeBack().
  bool& booleanOut(std::size_t i);
  int32_t& int32Out(std::size_t i);

  // Stores out parameters into the caller's variables: every one after a
  // completed pass, and after a failed one those the pass had changed.
  void writeBack(bool completed);

 private:
  struct Arg;
  Arg& at(std::size_t i, ParamType type);

  std::vector<Arg> args_;
};

}  // namespace zelvani::windows
