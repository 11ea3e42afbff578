#pragma once
// JSON forms of the values a call passes: numbers with "NaN"/"Infinity"
// spelled as strings, integers of a fixed width, type codes and arrays that
// carry their lower bounds. Malformed values raise zelvani::ArgumentError
// naming the value, so the replay reports them like any rejected argument.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "zelvani/array2d.h"
#include "zelvani/main_class.h"

namespace zelvani::app {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A number, or "NaN", "Infinity", "-Infinity".
double readDouble(const Json& value, const std::string& name);
// An integer within int16_t / int32_t; numbers with a fraction or exponent are refused.
int16_t readInt16(const Json& value, const std::string& name);
int32_t readInt32(const Json& value, const std::string& name);
bool readBool(const Json& value, const std::string& name);
// A string, or null for a null string.
TypeCode readTypeCode(const Json& value, const std::string& name);
// {"lower": [l1, l2], "rows": R, "cols": C, "data": [[...] x C] x R}.
Array2D<double> readDoubleArray(const Json& value, const std::string& name);
Array2D<int32_t> readInt32Array(const Json& value, const std::string& name);

// Shortest form that reads back to the same bits; non-finite values as strings.
OrderedJson writeDouble(double value);
OrderedJson writeArray(const Array2D<double>& array);
OrderedJson writeArray(const Array2D<int32_t>& array);

}  // namespace zelvani::app
