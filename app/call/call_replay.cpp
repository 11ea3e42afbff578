#include "call/call_replay.h"

#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zelvani/platform.h"

namespace zelvani::app {
namespace {

using Member = std::variant<Array2D<double> CallRecord::*, Array2D<int32_t> CallRecord::*,
                            std::optional<Array2D<int32_t>> CallRecord::*, bool CallRecord::*,
                            int16_t CallRecord::*, int32_t CallRecord::*, double CallRecord::*,
                            TypeCode CallRecord::*>;

struct Param {
  const char* name;
  Member member;
  bool optional = false;
};

using R = CallRecord;

// Every parameter of each method, in the order of the method's signature.
const Param kDblParams[] = {
    {"imageData", &R::imageData},
    {"typeOption", &R::typeOption},
    {"eqnParameter", &R::eqnParameter},
    {"flagSmooth", &R::flagSmooth},
    {"flagDllOption", &R::flagDllOption},
    {"zr", &R::zr},
    {"zi", &R::zi},
    {"scaleTerm", &R::scaleTerm},
    {"res", &R::res},
    {"maxIter", &R::maxIter},
    {"refreshType", &R::refreshType},
    {"prevMaxIter", &R::prevMaxIter},
    {"r1", &R::r1},
    {"c1", &R::c1},
    {"navSize", &R::navSize},
    {"rSize", &R::rSize},
    {"cSize", &R::cSize},
};

const Param kPertParams[] = {
    {"imageData", &R::imageData},
    {"glitchFlag", &R::glitchFlag},
    {"flagGlitch", &R::flagGlitch},
    {"typeOption", &R::typeOption},
    {"eqnParameter", &R::eqnParameter},
    {"flagSmooth", &R::flagSmooth},
    {"flagDllOption", &R::flagDllOption},
    {"x0", &R::x0},
    {"y0", &R::y0},
    {"scaleTerm", &R::scaleTerm},
    {"res", &R::res},
    {"maxIter", &R::maxIter},
    {"refreshType", &R::refreshType},
    {"prevMaxIter", &R::prevMaxIter},
    {"dr", &R::dr},
    {"dc", &R::dc},
    {"navSize", &R::navSize},
    {"rr1", &R::rr1},
    {"rr2", &R::rr2},
    {"cc1", &R::cc1},
    {"cc2", &R::cc2},
    {"rRef", &R::rRef},
    {"cRef", &R::cRef},
    {"numPointsMP", &R::numPointsMP},
    {"xMP", &R::xMP},
    {"yMP", &R::yMP},
    {"glitchDetect", &R::glitchDetect},
    {"divThreshold", &R::divThreshold},
    {"flagDebugGlitch", &R::flagDebugGlitch},
    {"iteration", &R::iteration},
    {"maxPastRef", &R::maxPastRef},
    {"prevGlitchFlag", &R::prevGlitchFlag, true},
};

const Param kSeriesParams[] = {
    {"imageData", &R::imageData},
    {"glitchFlag", &R::glitchFlag},
    {"flagGlitch", &R::flagGlitch},
    {"typeOption", &R::typeOption},
    {"eqnParameter", &R::eqnParameter},
    {"numSkip", &R::numSkip},
    {"orderOption", &R::orderOption},
    {"flagSmooth", &R::flagSmooth},
    {"flagDllOption", &R::flagDllOption},
    {"x0", &R::x0},
    {"y0", &R::y0},
    {"scaleTerm", &R::scaleTerm},
    {"res", &R::res},
    {"maxIter", &R::maxIter},
    {"refreshType", &R::refreshType},
    {"prevMaxIter", &R::prevMaxIter},
    {"dr", &R::dr},
    {"dc", &R::dc},
    {"navSize", &R::navSize},
    {"rr1", &R::rr1},
    {"rr2", &R::rr2},
    {"cc1", &R::cc1},
    {"cc2", &R::cc2},
    {"rRef", &R::rRef},
    {"cRef", &R::cRef},
    {"numPointsMP", &R::numPointsMP},
    {"seriesTolerance", &R::seriesTolerance},
    {"xMP", &R::xMP},
    {"yMP", &R::yMP},
    {"glitchDetect", &R::glitchDetect},
    {"divThreshold", &R::divThreshold},
    {"flagDebugGlitch", &R::flagDebugGlitch},
    {"iteration", &R::iteration},
    {"maxPastRef", &R::maxPastRef},
    {"prevGlitchFlag", &R::prevGlitchFlag, true},
    {"prevGlitchInfo2", &R::prevGlitchInfo2, true},
};

struct MethodInfo {
  const char* name;
  std::span<const Param> params;
};

const MethodInfo& methodInfo(CallMethod method) {
  static const MethodInfo kDbl{"zelvaniDbl", kDblParams};
  static const MethodInfo kPert{"zelvaniPert", kPertParams};
  static const MethodInfo kSeries{"zelvaniSeries", kSeriesParams};
  switch (method) {
    case CallMethod::Dbl:
      return kDbl;
    case CallMethod::Pert:
      return kPert;
    case CallMethod::Series:
      return kSeries;
  }
  return kDbl;
}

// The in/out and out parameters: what the host holds after the call.
bool isReported(const Param& param) {
  const std::string_view name = param.name;
  return name == "imageData" || name == "glitchFlag" || name == "flagGlitch" || name == "numSkip";
}

// The reported parameters that hold a value worth printing: all of them after
// a call, only those read so far when a record fails to read.
using ReadParams = std::vector<const Param*>;

void readParam(const Json& value, const Param& param, CallRecord& call) {
  const std::string name = param.name;
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(call.*member)>;
        auto& field = call.*member;
        if constexpr (std::is_same_v<T, Array2D<double>>) {
          field = readDoubleArray(value, name);
        } else if constexpr (std::is_same_v<T, Array2D<int32_t>>) {
          field = readInt32Array(value, name);
        } else if constexpr (std::is_same_v<T, std::optional<Array2D<int32_t>>>) {
          field = readInt32Array(value, name);
        } else if constexpr (std::is_same_v<T, bool>) {
          field = readBool(value, name);
        } else if constexpr (std::is_same_v<T, int16_t>) {
          field = readInt16(value, name);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          field = readInt32(value, name);
        } else if constexpr (std::is_same_v<T, double>) {
          field = readDouble(value, name);
        } else {
          static_assert(std::is_same_v<T, TypeCode>);
          field = readTypeCode(value, name);
        }
      },
      param.member);
}

void rejectUnknownKeys(const Json& object, std::initializer_list<std::string_view> known,
                       const std::string& where) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool found = false;
    for (std::string_view k : known) found = found || it.key() == k;
    if (!found) throw ArgumentError(where + " has an unknown field \"" + it.key() + "\"");
  }
}

void readPlatform(const Json& record, CallRecord& call) {
  const auto it = record.find("platform");
  if (it == record.end()) return;
  if (!it->is_object()) throw ArgumentError("platform must be an object");
  rejectUnknownKeys(*it, {"processors", "host"}, "platform");
  if (const auto p = it->find("processors"); p != it->end()) {
    const int32_t count = readInt32(*p, "platform.processors");
    if (count < 1) throw ArgumentError("platform.processors must be at least 1");
    call.processors = count;
  }
  if (const auto h = it->find("host"); h != it->end()) call.host = readBool(*h, "platform.host");
}

// Reads the record into `call`. The reported parameters come first so that a
// record failing later still reports the arrays as passed in.
void readCallRecord(std::string_view line, CallRecord& call, ReadParams& readSoFar) {
  Json record;
  try {
    record = Json::parse(line.begin(), line.end());
  } catch (const Json::exception& e) {
    throw ArgumentError(std::string("the line is not valid JSON: ") + e.what());
  }
  if (!record.is_object()) throw ArgumentError("a call record must be a JSON object");
  rejectUnknownKeys(record, {"method", "platform", "args"}, "the call record");

  const auto method = record.find("method");
  if (method == record.end()) throw ArgumentError("the call record has no \"method\"");
  if (*method == "zelvaniDbl") {
    call.method = CallMethod::Dbl;
  } else if (*method == "zelvaniPert") {
    call.method = CallMethod::Pert;
  } else if (*method == "zelvaniSeries") {
    call.method = CallMethod::Series;
  } else {
    throw ArgumentError(
        "method must be \"zelvaniDbl\", \"zelvaniPert\" or \"zelvaniSeries\", not " +
        method->dump());
  }
  readPlatform(record, call);

  const auto args = record.find("args");
  if (args == record.end()) throw ArgumentError("the call record has no \"args\"");
  if (!args->is_object()) throw ArgumentError("args must be an object");

  const MethodInfo& info = methodInfo(call.method);
  for (const bool reportedPass : {true, false}) {
    for (const Param& param : info.params) {
      if (isReported(param) != reportedPass) continue;
      const auto value = args->find(param.name);
      if (value == args->end()) {
        if (param.optional) continue;
        throw ArgumentError(std::string("missing parameter ") + param.name + " of " + info.name);
      }
      readParam(*value, param, call);
      if (reportedPass) readSoFar.push_back(&param);
    }
  }
  for (auto it = args->begin(); it != args->end(); ++it) {
    bool known = false;
    for (const Param& param : info.params) known = known || it.key() == param.name;
    if (!known) throw ArgumentError("unknown parameter " + it.key() + " of " + info.name);
  }
}

class RecordingHost final : public HostApplication {
 public:
  void setStatusBar(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

void invoke(CallRecord& c) {
  const auto mainClass = CreateMainClass();
  const Array2D<int32_t>* prev = c.prevGlitchFlag ? &*c.prevGlitchFlag : nullptr;
  switch (c.method) {
    case CallMethod::Dbl:
      mainClass->zelvaniDbl(c.imageData, c.typeOption, c.eqnParameter, c.flagSmooth,
                            c.flagDllOption, c.zr, c.zi, c.scaleTerm, c.res, c.maxIter,
                            c.refreshType, c.prevMaxIter, c.r1, c.c1, c.navSize, c.rSize, c.cSize);
      break;
    case CallMethod::Pert:
      mainClass->zelvaniPert(c.imageData, c.glitchFlag, c.flagGlitch, c.typeOption, c.eqnParameter,
                             c.flagSmooth, c.flagDllOption, c.x0, c.y0, c.scaleTerm, c.res,
                             c.maxIter, c.refreshType, c.prevMaxIter, c.dr, c.dc, c.navSize, c.rr1,
                             c.rr2, c.cc1, c.cc2, c.rRef, c.cRef, c.numPointsMP, c.xMP, c.yMP,
                             c.glitchDetect, c.divThreshold, c.flagDebugGlitch, c.iteration,
                             c.maxPastRef, prev);
      break;
    case CallMethod::Series:
      mainClass->zelvaniSeries(
          c.imageData, c.glitchFlag, c.flagGlitch, c.typeOption, c.eqnParameter, c.numSkip,
          c.orderOption, c.flagSmooth, c.flagDllOption, c.x0, c.y0, c.scaleTerm, c.res, c.maxIter,
          c.refreshType, c.prevMaxIter, c.dr, c.dc, c.navSize, c.rr1, c.rr2, c.cc1, c.cc2, c.rRef,
          c.cRef, c.numPointsMP, c.seriesTolerance, c.xMP, c.yMP, c.glitchDetect, c.divThreshold,
          c.flagDebugGlitch, c.iteration, c.maxPastRef, prev, c.prevGlitchInfo2);
      break;
  }
}

OrderedJson errorRecord(const char* kind, const char* message) {
  OrderedJson error = OrderedJson::object();
  error["kind"] = kind;
  error["message"] = message;
  return error;
}

// The reported parameters in the order of the method's signature.
OrderedJson reportedArgs(const CallRecord& call, const ReadParams& readSoFar) {
  OrderedJson args = OrderedJson::object();
  for (const Param& param : methodInfo(call.method).params) {
    bool read = false;
    for (const Param* p : readSoFar) read = read || p == &param;
    if (!read) continue;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(call.*member)>;
          if constexpr (std::is_same_v<T, Array2D<double>> || std::is_same_v<T, Array2D<int32_t>>) {
            args[param.name] = writeArray(call.*member);
          } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t>) {
            args[param.name] = call.*member;
          }
        },
        param.member);
  }
  return args;
}

OrderedJson resultRecord(bool ok, OrderedJson error, OrderedJson args,
                         const std::vector<std::string>& progress) {
  OrderedJson result = OrderedJson::object();
  result["ok"] = ok;
  result["error"] = std::move(error);
  result["args"] = std::move(args);
  result["progress"] = progress;
  return result;
}

OrderedJson runCall(CallRecord& call, const ReadParams& readSoFar) {
  platform::setLogicalProcessorCountOverride(call.processors);
  const auto host = call.host ? std::make_shared<RecordingHost>() : nullptr;
  platform::registerHostApplication(host);

  bool ok = true;
  OrderedJson error = nullptr;
  try {
    invoke(call);
  } catch (const Error& e) {
    ok = false;
    error = errorRecord(errorKindName(e.kind()), e.what());
  } catch (const std::exception& e) {
    // Not one of the library's typed errors: a fault to be seen, not hidden.
    ok = false;
    error = errorRecord("internal", e.what());
  }
  return resultRecord(ok, std::move(error), reportedArgs(call, readSoFar),
                      host ? host->texts() : std::vector<std::string>{});
}

std::string dumpLine(const OrderedJson& result) {
  return result.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

CallRecord parseCallRecord(std::string_view jsonLine) {
  CallRecord call;
  ReadParams readSoFar;
  readCallRecord(jsonLine, call, readSoFar);
  return call;
}

OrderedJson replayCall(CallRecord& call) {
  ReadParams readSoFar;
  for (const Param& param : methodInfo(call.method).params) {
    if (isReported(param)) readSoFar.push_back(&param);
  }
  return runCall(call, readSoFar);
}

std::string replayCallLine(std::string_view jsonLine) {
  CallRecord call;
  ReadParams readSoFar;
  try {
    readCallRecord(jsonLine, call, readSoFar);
  } catch (const ArgumentError& e) {
    return dumpLine(
        resultRecord(false, errorRecord("argument", e.what()), reportedArgs(call, readSoFar), {}));
  }
  return dumpLine(runCall(call, readSoFar));
}

bool replayCallStream(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    // Flushed per line: a driving process may wait for each result before sending more.
    out << replayCallLine(line) << '\n' << std::flush;
    if (!out) return false;
  }
  return !in.bad();
}

}  // namespace zelvani::app
