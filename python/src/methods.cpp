// zelvani.MainClass: the library's three methods, keyword arguments by the
// C++ parameter names. Everything about the parameters (names, order, types,
// which ones the library fills or writes back) comes from the method tables
// in zelvani/method_params.h, as for every other caller of the library.

#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "convert.h"
#include "module.h"
#include "progress.h"
#include "zelvani/errors.h"
#include "zelvani/main_class.h"

namespace zelvani::python {

// One argument as Python passed it; prepare() below converts it.
template <ValueType V>
struct Arg {
  py::object object;
};

// How help() shows each kind of argument.
template <ValueType V>
constexpr auto pythonTypeName() {
  using py::detail::const_name;
  using enum ValueType;
  if constexpr (V == DoubleArray)
    return const_name("numpy.ndarray[numpy.float64]");
  else if constexpr (V == Int32Array)
    return const_name("numpy.ndarray[numpy.int32]");
  else if constexpr (V == ValueType::TypeCode)
    return const_name("str | None");
  else if constexpr (V == Double)
    return const_name("float");
  else if constexpr (V == Boolean)
    return const_name("bool");
  else
    return const_name("int");
}

}  // namespace zelvani::python

namespace pybind11::detail {

// Takes any object: the conversion, with errors that name the parameter,
// happens once all arguments are in.
template <zelvani::ValueType V>
struct type_caster<zelvani::python::Arg<V>> {
  PYBIND11_TYPE_CASTER(zelvani::python::Arg<V>, zelvani::python::pythonTypeName<V>());
  bool load(handle src, bool) {
    value.object = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const zelvani::python::Arg<V>& v, return_value_policy, handle) {
    return v.object.inc_ref();
  }
};

}  // namespace pybind11::detail

namespace zelvani::python {

namespace {

using namespace pybind11::literals;

// A method call's arguments as the library takes them.
struct PreparedCall {
  std::vector<Value> values;
  LentArrays arrays;
};

Value scalarValue(const py::handle& object, const Param& param) {
  const std::string name(param.name);
  switch (param.type) {
    case ValueType::TypeCode:
      if (object.is_none()) return TypeCode{};
      if (!py::isinstance<py::str>(object))
        throw py::type_error(name + " must be a str or None, not " + typeName(object));
      return TypeCode{object.cast<std::string>()};
    case ValueType::Double: return doubleOf(object, name);
    case ValueType::Int16: return integerOf<int16_t>(object, name);
    case ValueType::Int32: return integerOf<int32_t>(object, name);
    case ValueType::Boolean: return booleanOf(object, name);
    default: break;
  }
  throw std::logic_error("no scalar conversion for " + name);
}

// The value-initialised alternative for `type`: false, 0, ...
Value zeroOf(ValueType type) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Value v;
    ((static_cast<std::size_t>(type) == I ? (void)v.emplace<I + 1>() : void()), ...);
    return v;
  }
  (std::make_index_sequence<std::variant_size_v<Value> - 1>{});
}

// A by-reference output the caller leaves out starts as false or 0; an
// optional parameter left out (None) is omitted, as a host omits it.
void prepare(PreparedCall& call, const MethodTable& method, std::span<const py::handle> args,
             const py::handle& lower) {
  const LowerBounds bounds(lower, method);
  call.values.resize(method.params.size());
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    const Param& param = method.params[i];
    const py::handle object = args[i];
    if (object.is_none() && param.optional) continue;
    if (object.is_none() && param.passing == Passing::Out) {
      call.values[i] = zeroOf(param.type);
    } else {
      call.values[i] = isArray(param) ? call.arrays.lend(object, param, bounds.of(param.name))
                                      : scalarValue(object, param);
    }
  }
}

// The by-reference outputs after the call: none, one value, or a tuple of
// them in table order.
py::object outputs(const PreparedCall& call, const MethodTable& method) {
  py::list out;
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    if (method.params[i].passing != Passing::Out) continue;
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, int32_t>) out.append(v);
        },
        call.values[i]);
  }
  if (out.empty()) return py::none();
  if (out.size() == 1) return out[0];
  return py::tuple(out);
}

py::object callMethod(MainClass& lib, std::size_t index, std::span<const py::handle> args,
                      const py::handle& lower, const py::object& progress) {
  const MethodTable& method = kMethods[index];
  PreparedCall call;
  prepare(call, method, args, lower);
  CallProgress calls(progress, std::string(method.name));
  calls.run([&] { lib.call(index, call.values); });
  call.arrays.writeBack();
  return outputs(call, method);
}

// "zelvaniDbl" -> "zelvani_dbl"
std::string snakeCase(std::string_view name) {
  std::string s;
  for (char ch : name) {
    if (ch >= 'A' && ch <= 'Z') {
      s += '_';
      s += static_cast<char>(ch - 'A' + 'a');
    } else {
      s += ch;
    }
  }
  return s;
}

const char* const kSummaries[] = {
    "Direct double-precision iteration of every selected pixel from its own plane point;\n"
    "(zr, zi) is the point of image cell [1, 1].",
    "Perturbation of every selected pixel against the host's reference orbit (xMP, yMP,\n"
    "glitchDetect read at [n, 1]); glitched pixels are flagged in glitchFlag. A correction\n"
    "pass (numPointsMP > 1) needs prevGlitchFlag.",
    "Perturbation preceded by a series approximation that lets every pixel skip the first\n"
    "reference iterations; the skip goes to numSkip on an initial pass. orderOption 3 or 5\n"
    "fixes the order, any other value lets the pass choose.",
};
static_assert(std::size(kSummaries) == kMethods.size());

// Each ValueType as the stub generator names it and as help() describes it.
struct TypeNames {
  const char* name;
  const char* text;
};
constexpr TypeNames kTypeNames[] = {
    {"DoubleArray", "float64 array"},
    {"Int32Array", "int32 array"},
    {"TypeCode", "str or None"},
    {"Double", "float"},
    {"Int16", "int (16-bit)"},
    {"Int32", "int (32-bit)"},
    {"Boolean", "bool"},
};
static_assert(std::size(kTypeNames) == std::variant_size_v<Value> - 1);

const TypeNames& namesOf(ValueType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

std::string methodDoc(std::size_t index) {
  const MethodTable& method = kMethods[index];
  std::string doc = std::string(kSummaries[index]) + "\n\nThe C++ method " + std::string(method.name) +
                    ". Every parameter is a keyword argument of the same name:\n\n";
  std::string outs;
  for (const Param& p : method.params) {
    doc += "    " + std::string(p.name) + ": " + namesOf(p.type).text;
    if (p.passing == Passing::InOut) doc += ", 2-D, filled in place";
    if (p.passing == Passing::Out) {
      doc += ", by reference: the value passed in (default " +
             std::string(p.type == ValueType::Boolean ? "False" : "0") + "), returned after the call";
      outs += (outs.empty() ? "" : ", ") + std::string(p.name);
    }
    if (p.optional) doc += ", optional (None or left out: omitted)";
    doc += "\n";
  }
  doc +=
      "\n    lower: the library index of element [0, 0] of the arrays: a pair (row, column)\n"
      "        for every array, or a dict from array parameter names to pairs; default (1, 1).\n"
      "    progress: True for a tqdm bar (when tqdm is installed), False or None for none, or\n"
      "        a callable that receives each status text.\n\n"
      "Arrays are used in place when C- or Fortran-ordered; a read-only 1-D array of n is n x 1.\n"
      "The GIL is released while the pass runs; Ctrl-C ends it between chunks of rows with\n"
      "KeyboardInterrupt. A failed or interrupted call leaves every array as it was.\n\n";
  doc += outs.empty()                          ? "Returns None."
         : outs.find(',') == std::string::npos ? "Returns " + outs + "."
                                               : "Returns (" + outs + ").";
  doc +=
      "\nRaises zelvani.ArrayIndexError, ArgumentError, NaNSignError or HostError with the\n"
      "library's message.";
  return doc;
}

// Required parameters have no default; outputs and optional ones default to None.
template <class M, std::size_t I>
auto argFor() {
  constexpr Param p = M::params[I];
  if constexpr (p.passing == Passing::Out || p.optional) {
    return py::arg_v(p.name.data(), py::none(), "None");
  } else {
    return py::arg(p.name.data());
  }
}

template <std::size_t Index, std::size_t... I>
void defineMethod(py::class_<MainClass>& cls, std::index_sequence<I...>) {
  using M = std::tuple_element_t<Index, Methods>;
  static const std::string name = snakeCase(M::name);
  static const std::string doc = methodDoc(Index);
  auto body = [](MainClass& lib, const Arg<M::params[I].type>&... args, const py::object& lower,
                 const py::object& progress) {
    const std::array<py::handle, sizeof...(I)> handles{args.object...};
    return callMethod(lib, Index, handles, lower, progress);
  };
  cls.def(name.c_str(), body, py::kw_only(), argFor<M, I>()..., py::arg("lower") = py::make_tuple(1, 1),
          py::arg("progress") = true, doc.c_str());
}

// For python/bench/bench_calls.py: the seconds each of `repeats` calls takes when made
// straight from C++ with the arguments converted once, to set against the
// same call from Python.
py::list nativeSeconds(const std::string& methodName, int repeats, const py::kwargs& kwargs) {
  std::size_t index = kMethods.size();
  for (std::size_t k = 0; k < kMethods.size(); ++k)
    if (kMethods[k].name == methodName) index = k;
  if (index == kMethods.size()) throw ArgumentError("there is no method " + methodName);
  const MethodTable& method = kMethods[index];
  std::vector<py::object> objects;
  for (const Param& p : method.params)
    objects.push_back(kwargs.contains(p.name.data()) ? py::object(kwargs[p.name.data()]) : py::none());
  const std::vector<py::handle> handles(objects.begin(), objects.end());
  PreparedCall call;
  prepare(call, method, handles, py::make_tuple(1, 1));
  std::vector<double> seconds;
  const std::unique_ptr<MainClass> lib = CreateMainClass();
  {
    const py::gil_scoped_release release;
    for (int r = 0; r < repeats; ++r) {
      const auto t = std::chrono::steady_clock::now();
      lib->call(index, call.values);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
  }
  return py::cast(seconds);
}

// The method tables as Python sees them, for the stub generator:
// [(C++ name, Python name, docstring, [(parameter, type, passing, optional)])].
py::list methodTables(const py::object& mainClass) {
  static const char* const passings[] = {"In", "InOut", "Out"};
  py::list tables;
  for (const MethodTable& method : kMethods) {
    py::list params;
    for (const Param& p : method.params)
      params.append(py::make_tuple(std::string(p.name), namesOf(p.type).name,
                                   passings[static_cast<int>(p.passing)], p.optional));
    const std::string name = snakeCase(method.name);
    tables.append(
        py::make_tuple(std::string(method.name), name, mainClass.attr(name.c_str()).attr("__doc__"), params));
  }
  return tables;
}

}  // namespace

void defineMainClass(py::module_& m) {
  registerPythonHost();
  py::class_<MainClass> cls(m, "MainClass", R"(The library's automation object.

Each method renders one pass into the caller's NumPy arrays in place, picking the
engine by typeOption (and, for zelvani_series, the order). The image is indexed
[row, column]; with the default lower=(1, 1), image[0, 0] is the library's cell [1, 1].)");
  cls.def(py::init(&CreateMainClass), "A new automation object.");
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (defineMethod<K>(cls, std::make_index_sequence<kParamCount<std::tuple_element_t<K, Methods>>>{}), ...);
  }
  (std::make_index_sequence<kMethods.size()>{});
  m.def(
      "_set_logical_processor_count",
      [](std::optional<int> count) { platform::setLogicalProcessorCountOverride(count); },
      "Poses as a machine with this many logical processors (None: the machine's own), for tests.",
      py::arg("count"));
  m.def(
      "_set_progress_bar_delay",
      [](double seconds) { setProgressBarDelay(std::chrono::duration<double>(seconds)); },
      "How long a call runs before its progress bar appears (0.5 s), for tests.", py::arg("seconds"));
  m.def(
      "_method_tables", [cls] { return methodTables(cls); }, "The method tables, for the stub generator.");
  m.def("_native_seconds", &nativeSeconds,
        "Seconds per call of a method made straight from C++ (for bench_calls.py).", py::arg("method"),
        py::arg("repeats"));
}

}  // namespace zelvani::python
