#include "render/location.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/json_input.h"
#include "common/quoting.h"
#include "render/colour.h"
#include "zelvani/deep.h"
#include "zelvani/escape.h"

namespace zelvani::app {

namespace {

using nlohmann::json;

// Limits that keep every value the library takes inside its integer widths
// (grid positions are 16-bit) and the renders within reason.
constexpr int kMaxSide = 16384;
constexpr int32_t kMaxIterLimit = 50'000'000;
// Digits a decimal may have: a centre at the finest spacing needs some
// 30 000; longer text is refused before any work on it.
constexpr std::size_t kMaxDecimalDigits = 100'000;

[[noreturn]] void fail(const std::string& origin, const std::string& what) {
  throw InputError(origin.empty() ? what : origin + ": " + what);
}

std::string asDecimalText(const json& v, const char* field, const std::string& origin) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return exactDecimal(v.get<double>());
  fail(origin, fmt::format("'{}' must be a decimal string", field));
}

std::string asCentreText(const json& v, const char* field, const std::string& origin) {
  if (v.is_string()) return v.get<std::string>();
  fail(origin, fmt::format("'{}' must be a decimal string", field));
}

template <class T>
T asInteger(const json& v, const char* field, const std::string& origin) {
  if (!v.is_number_integer()) fail(origin, fmt::format("'{}' must be an integer", field));
  // Integers above 2^63 - 1 are read as unsigned; a signed view would wrap.
  const bool inRange =
      v.is_number_unsigned()
          ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
          : v.get<int64_t>() >= std::numeric_limits<T>::min() &&
                v.get<int64_t>() <= std::numeric_limits<T>::max();
  if (!inRange) fail(origin, fmt::format("'{}' is out of range: {}", field, v.dump()));
  return static_cast<T>(v.get<int64_t>());
}

double asNumber(const json& v, const char* field, const std::string& origin) {
  if (!v.is_number()) fail(origin, fmt::format("'{}' must be a number", field));
  return v.get<double>();
}

std::string asString(const json& v, const char* field, const std::string& origin) {
  if (!v.is_string()) fail(origin, fmt::format("'{}' must be a string", field));
  return v.get<std::string>();
}

int asSeriesOrder(const json& v, const std::string& origin) {
  if (v.is_string()) return parseSeriesOrder(v.get<std::string>());
  if (v.is_number()) return parseSeriesOrder(v.dump());
  fail(origin, "'seriesOrder' must be 3, 5 or \"auto\"");
}

// A field's value in a message: short text as given.
std::string quoted(const std::string& text) { return fmt::format("'{}'", shortText(text)); }

// Parses a checked decimal string at a generous precision.
struct MpValue {
  mpfr_t v;
  explicit MpValue(const std::string& text, mpfr_prec_t prec = 256) {
    mpfr_init2(v, prec);
    mpfr_set_str(v, text.c_str(), 10, MPFR_RNDN);
  }
  ~MpValue() { mpfr_clear(v); }
  MpValue(const MpValue&) = delete;
  MpValue& operator=(const MpValue&) = delete;
};

// The exact spacing of a location: given, or 4 / zoom / height.
void exactSpacing(const Location& loc, MpValue& s) {
  if (!loc.spacing.empty()) {
    mpfr_set_str(s.v, loc.spacing.c_str(), 10, MPFR_RNDN);
    return;
  }
  MpValue z(loc.zoom);
  mpfr_set_ui(s.v, 4, MPFR_RNDN);
  mpfr_div(s.v, s.v, z.v, MPFR_RNDN);
  mpfr_div_si(s.v, s.v, std::max(loc.height, 1), MPFR_RNDN);
}

// Whether checked decimal text has no non-zero digit before its exponent.
bool decimalIsZero(const std::string& text) {
  for (char ch : text) {
    if (ch == 'e' || ch == 'E') break;
    if (ch >= '1' && ch <= '9') return false;
  }
  return true;
}

// `digits` significant decimal digits of a regular value, as "d.ddde-XX".
std::string scientific(mpfr_srcptr v, int digits) {
  mpfr_exp_t e = 0;
  char* raw = mpfr_get_str(nullptr, &e, 10, static_cast<std::size_t>(digits), v, MPFR_RNDN);
  std::string d = raw;
  mpfr_free_str(raw);
  std::string sign;
  if (!d.empty() && d[0] == '-') {
    sign = "-";
    d.erase(0, 1);
  }
  const long exponent = static_cast<long>(e) - 1;
  return fmt::format("{}{}{}{}e{}{:02}", sign, d.substr(0, 1), d.size() > 1 ? "." : "", d.substr(1),
                     exponent < 0 ? '-' : '+', std::labs(exponent));
}

// The pixel spacing for a message as the user gave it: the spacing text, or
// the value a zoom gives, with the zoom.
std::string spacingAsGiven(const Location& loc, const std::string& value) {
  if (!loc.spacing.empty()) return shortText(loc.spacing);
  return fmt::format("{} (zoom {})", value, shortText(loc.zoom));
}

void setSpacing(mpfr_ptr v, const PixelSpacing& s) {
  mpfr_set_d(v, s.mantissa, MPFR_RNDN);
  mpfr_mul_2si(v, v, s.exponent, MPFR_RNDN);
}

}  // namespace

double PixelSpacing::toDouble() const { return std::ldexp(mantissa, exponent); }

double PixelSpacing::log2() const { return std::log2(mantissa) + exponent; }

PixelSpacing pixelSpacingOf(mpfr_srcptr value) {
  const double d = mpfr_get_d(value, MPFR_RNDN);
  if (!mpfr_regular_p(value) || isPlainSpacing(d)) return {d, 0};
  long e = 0;
  const double m = mpfr_get_d_2exp(&e, value, MPFR_RNDN);
  return {m, static_cast<int32_t>(e)};
}

PixelSpacing pixelSpacing(const Location& loc) {
  MpValue s("0");
  exactSpacing(loc, s);
  return pixelSpacingOf(s.v);
}

std::string spacingAsGiven(const Location& loc, const PixelSpacing& spacing) {
  return spacingAsGiven(loc, formatSpacing(spacing));
}

void requireDoubleRange(const Location& loc, const PixelSpacing& spacing,
                        const std::string& deepUnavailable) {
  if (spacing.withinDoubleRange()) return;
  throw InputError(fmt::format(
      "pixel spacing {} is beyond what the direct, perturbation and series engines resolve (at least "
      "{:g}){}",
      spacingAsGiven(loc, spacing), kMinDoubleSpacing,
      deepUnavailable.empty() ? std::string("; use the deep engine") : ", and " + deepUnavailable));
}

std::string formatSpacing(const PixelSpacing& spacing, int digits) {
  if (!std::isfinite(spacing.mantissa) || spacing.mantissa == 0.0)
    return fmt::format("{:.{}e}", spacing.mantissa, std::max(digits - 1, 0));
  MpValue v("0", 64);
  setSpacing(v.v, spacing);
  return scientific(v.v, std::max(digits, 1));
}

std::string spacingDecimal(const PixelSpacing& spacing) {
  if (!spacing.extended()) return exactDecimal(spacing.mantissa);
  MpValue v("0", 64);
  setSpacing(v.v, spacing);
  // 17 digits always read back as the same 53-bit value; fewer often do.
  for (int digits = 1;; ++digits) {
    std::string text = scientific(v.v, digits);
    MpValue back(text);
    if (digits >= 17 || pixelSpacingOf(back.v) == spacing) return text;
  }
}

const char* engineName(Engine e) {
  switch (e) {
    case Engine::Auto: return "auto";
    case Engine::Direct: return "direct";
    case Engine::Perturbation: return "perturbation";
    case Engine::Series: return "series";
    case Engine::Deep: return "deep";
  }
  return "auto";
}

std::string exactDecimal(double v) { return fmt::format("{}", v); }

std::string checkType(const std::string& type) {
  if (findFormulaType(type) != nullptr) return type;
  throw InputError(fmt::format("unknown formula type {} (expected one of {})", quoted(type),
                               typeLetters(anyType, ", ")));
}

const FormulaType& typeOf(const Location& loc) { return *findFormulaType(checkType(loc.type)); }

std::string typeLetters(bool (*pick)(const FormulaType&), const char* lastSeparator) {
  std::vector<char> letters;
  for (const FormulaType& t : kFormulaTypes)
    if (pick(t)) letters.push_back(t.letter);
  std::string text;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (i > 0) text += i + 1 == letters.size() ? lastSeparator : ", ";
    text += letters[i];
  }
  return text;
}

std::string checkDecimal(const std::string& value, const char* field) {
  // [+-]? (digits [. digits] | . digits) ([eE] [+-]? 1 to 9 digits)?
  const std::size_t n = value.size();
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < n && value[i] >= '0' && value[i] <= '9') ++i;
    return i - from;
  };
  if (i < n && (value[i] == '+' || value[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && value[i] == '.') {
    ++i;
    mantissa += digits();
  }
  bool ok = mantissa > 0;
  if (ok && i < n && (value[i] == 'e' || value[i] == 'E')) {
    ++i;
    if (i < n && (value[i] == '+' || value[i] == '-')) ++i;
    const std::size_t exponent = digits();
    ok = exponent >= 1 && exponent <= 9;
  }
  if (!ok || i != n)
    throw InputError(fmt::format("{} {} is not a decimal number", field, quoted(value)));
  if (mantissa > kMaxDecimalDigits)
    throw InputError(fmt::format("{} has {} digits; a decimal may have at most {}", field, mantissa,
                                 kMaxDecimalDigits));
  return value;
}

Engine parseEngine(const std::string& name) {
  for (Engine e : {Engine::Auto, Engine::Direct, Engine::Perturbation, Engine::Series, Engine::Deep})
    if (name == engineName(e)) return e;
  throw InputError(fmt::format(
      "unknown engine {} (expected auto, direct, perturbation, series or deep)", quoted(name)));
}

int parseSeriesOrder(const std::string& text) {
  if (text == "auto" || text == "0") return 0;
  if (text == "3") return 3;
  if (text == "5") return 5;
  throw InputError(fmt::format("series order {} must be 3, 5 or auto", quoted(text)));
}

Location parseLocation(const std::string& text, const std::string& origin) {
  // Only "colour" and "render" hold an object; nothing deeper is read.
  JsonBounds bounds;
  bounds.build = [](const JsonPath& path) {
    return path.size() == 1 && (path[0] == "colour" || path[0] == "render");
  };
  json j;
  try {
    j = parseBoundedJson(text, bounds);
  } catch (const JsonTooDeep& e) {
    fail(origin, fmt::format("not valid JSON ({})", e.what()));
  } catch (const json::exception& e) {
    fail(origin, fmt::format("not valid JSON ({})", parseErrorText(e)));
  }
  return parseLocationJson(j, origin);
}

Location parseLocationJson(const json& j, const std::string& origin) {
  if (!j.is_object()) fail(origin, "a location must be a JSON object");
  Location loc;
  bool haveSpacing = false, haveZoom = false;
  for (const auto& [key, v] : j.items()) {
    try {
      if (key == "name") loc.name = asString(v, "name", origin);
      else if (key == "description") loc.description = asString(v, "description", origin);
      else if (key == "type") loc.type = checkType(asString(v, "type", origin));
      else if (key == "eqnParameter") loc.eqnParameter = asNumber(v, "eqnParameter", origin);
      // The centre must be text: a JSON number would already have lost digits.
      else if (key == "re") loc.re = checkDecimal(asCentreText(v, "re", origin), "re");
      else if (key == "im") loc.im = checkDecimal(asCentreText(v, "im", origin), "im");
      else if (key == "spacing") {
        loc.spacing = checkDecimal(asDecimalText(v, "spacing", origin), "spacing");
        haveSpacing = true;
      } else if (key == "zoom") {
        loc.zoom = checkDecimal(asDecimalText(v, "zoom", origin), "zoom");
        haveZoom = true;
      } else if (key == "width") loc.width = asInteger<int>(v, "width", origin);
      else if (key == "height") loc.height = asInteger<int>(v, "height", origin);
      else if (key == "maxIter") loc.maxIter = asInteger<int32_t>(v, "maxIter", origin);
      else if (key == "smooth") {
        if (!v.is_boolean()) fail(origin, "'smooth' must be true or false");
        loc.smooth = v.get<bool>();
      } else if (key == "engine") loc.engine = parseEngine(asString(v, "engine", origin));
      else if (key == "seriesOrder") loc.seriesOrder = asSeriesOrder(v, origin);
      else if (key == "seriesTolerance") loc.seriesTolerance = asNumber(v, "seriesTolerance", origin);
      else if (key == "glitchTolerance") loc.glitchTolerance = asNumber(v, "glitchTolerance", origin);
      else if (key == "maxPasses") loc.maxPasses = asInteger<int>(v, "maxPasses", origin);
      else if (key == "colour") {
        if (!v.is_object()) fail(origin, "'colour' must be an object");
        for (const auto& [ck, cv] : v.items()) {
          if (ck == "palette") loc.colour.palette = asString(cv, "colour.palette", origin);
          else if (ck == "scale") loc.colour.scale = asString(cv, "colour.scale", origin);
          else if (ck == "density") loc.colour.density = asNumber(cv, "colour.density", origin);
          else if (ck == "offset") loc.colour.offset = asNumber(cv, "colour.offset", origin);
          else fail(origin, fmt::format("unknown field 'colour.{}'", shortText(ck)));
        }
      } else if (key == "render") {
        // What a finished render recorded about itself: only the name of its
        // escape values is read.
        if (v.is_object()) {
          const auto npy = v.find("npy");
          loc.recordedNpy = npy != v.end() && npy->is_string() ? npy->get<std::string>() : "";
        }
      } else {
        fail(origin, fmt::format("unknown field '{}'", shortText(key)));
      }
    } catch (const InputError& e) {
      const std::string msg = e.what();
      if (origin.empty() || msg.rfind(origin, 0) == 0) throw;
      fail(origin, msg);
    }
  }
  if (haveSpacing && haveZoom) fail(origin, "give either 'spacing' or 'zoom', not both");
  if (haveSpacing) loc.zoom.clear();
  return loc;
}

json toJson(const Location& loc) {
  json j = json::object();
  j["name"] = loc.name;
  if (!loc.description.empty()) j["description"] = loc.description;
  j["type"] = loc.type;
  const FormulaType* type = findFormulaType(loc.type);
  if (type != nullptr && type->turnsC) j["eqnParameter"] = loc.eqnParameter;
  j["re"] = loc.re;
  j["im"] = loc.im;
  if (!loc.spacing.empty()) j["spacing"] = loc.spacing;
  else j["zoom"] = loc.zoom;
  j["width"] = loc.width;
  j["height"] = loc.height;
  j["maxIter"] = loc.maxIter;
  j["smooth"] = loc.smooth;
  j["engine"] = engineName(loc.engine);
  j["seriesOrder"] = loc.seriesOrder == 0 ? json("auto") : json(loc.seriesOrder);
  j["seriesTolerance"] = loc.seriesTolerance;
  j["glitchTolerance"] = loc.glitchTolerance;
  j["maxPasses"] = loc.maxPasses;
  j["colour"] = {{"palette", loc.colour.palette},
                 {"scale", loc.colour.scale},
                 {"density", loc.colour.density},
                 {"offset", loc.colour.offset}};
  return j;
}

Location loadLocation(const std::string& pathOrName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_regular_file(pathOrName, ec)) {
    std::ifstream in(pathOrName, std::ios::binary);
    if (!in) throw InputError(fmt::format("cannot read location file '{}'", pathOrName));
    std::stringstream ss;
    ss << in.rdbuf();
    Location loc = parseLocation(ss.str(), pathOrName);
    if (loc.name.empty()) loc.name = fs::path(pathOrName).stem().string();
    return loc;
  }
  for (const auto& b : builtinLocations()) {
    if (pathOrName == b.name) {
      Location loc = parseLocation(std::string(b.json), std::string("example '") + b.name + "'");
      if (loc.name.empty()) loc.name = b.name;
      return loc;
    }
  }
  std::string names;
  for (const auto& b : builtinLocations()) names += std::string(names.empty() ? "" : ", ") + b.name;
  throw InputError(fmt::format("'{}' is neither a location file nor a built-in example ({})",
                               pathOrName, names));
}

void validate(const Location& loc) {
  const FormulaType& type = typeOf(loc);
  checkDecimal(loc.re, "re");
  checkDecimal(loc.im, "im");
  if (type.turnsC && (!std::isfinite(loc.eqnParameter) || loc.eqnParameter == 0.0))
    throw InputError("type r needs a finite, non-zero eqnParameter (steps per turn of c)");
  // The engines turn c by 2π / eqnParameter per step; a tiny eqnParameter
  // makes that angle infinite and every pixel NaN.
  if (type.turnsC && !std::isfinite(twoPi / loc.eqnParameter))
    throw InputError(fmt::format(
        "type r: eqnParameter {} is too small: the rotation angle 2π / eqnParameter is not finite",
        exactDecimal(loc.eqnParameter)));
  if (loc.width < 1 || loc.height < 1 || loc.width > kMaxSide || loc.height > kMaxSide)
    throw InputError(fmt::format("image size {} x {} is out of range (1 to {} on each side)",
                                 loc.width, loc.height, kMaxSide));
  if (loc.maxIter < 1 || loc.maxIter > kMaxIterLimit)
    throw InputError(fmt::format("maxIter {} is out of range (1 to {})", loc.maxIter, kMaxIterLimit));
  for (const auto* text : {&loc.re, &loc.im}) {
    MpValue v(*text);
    if (!(mpfr_cmpabs_ui(v.v, 1000) <= 0))
      throw InputError(
          fmt::format("centre coordinate {} is too far out (at most 1000)", shortText(*text)));
  }
  // Text that MPFR's exponent range cannot hold becomes 0 or infinity; the
  // digits say which side of the limits it lies on.
  if (loc.spacing.empty()) {
    checkDecimal(loc.zoom, "zoom");
    if (loc.zoom[0] == '-' || decimalIsZero(loc.zoom))
      throw InputError(fmt::format("zoom {} must be a positive number", shortText(loc.zoom)));
  } else {
    checkDecimal(loc.spacing, "spacing");
    if (loc.spacing[0] == '-' || decimalIsZero(loc.spacing))
      throw InputError(fmt::format("spacing {} must be positive", shortText(loc.spacing)));
  }
  {
    MpValue exact("0");
    exactSpacing(loc, exact);
    MpValue floor(kMinDeepSpacing);
    // A zoom beyond MPFR's exponent range gives no spacing to show.
    const std::string given = !loc.spacing.empty()       ? shortText(loc.spacing)
                              : mpfr_regular_p(exact.v) ? spacingAsGiven(loc, scientific(exact.v, 3))
                                                        : "at zoom " + shortText(loc.zoom);
    if (!(mpfr_cmp(exact.v, floor.v) >= 0))
      throw InputError(fmt::format(
          "pixel spacing {} is beyond what the renderer resolves (at least {})", given, kMinDeepSpacing));
    if (!(mpfr_get_d(exact.v, MPFR_RNDN) <= 10.0))
      throw InputError(fmt::format("pixel spacing {} is too large (at most 10)", given));
  }
  const PixelSpacing spacing = pixelSpacing(loc);
  if (loc.engine != Engine::Auto && loc.engine != Engine::Deep) requireDoubleRange(loc, spacing);
  // Auto sends type r to the series engine when the deep one cannot restart it.
  if (loc.engine == Engine::Auto && type.turnsC && !deepRestartsTypeR(loc.eqnParameter))
    requireDoubleRange(loc, spacing, kDeepTypeR);
  if (loc.seriesOrder != 0 && loc.seriesOrder != 3 && loc.seriesOrder != 5)
    throw InputError("series order must be 3, 5 or auto");
  if (!(loc.seriesTolerance > 0.0 && loc.seriesTolerance < 1.0))
    throw InputError("seriesTolerance must lie between 0 and 1");
  if (!(loc.glitchTolerance > 0.0 && loc.glitchTolerance < 1.0))
    throw InputError("glitchTolerance must lie between 0 and 1");
  if (loc.maxPasses < 0 || loc.maxPasses > 10000)
    throw InputError("maxPasses must lie between 0 and 10000");
  if (loc.engine == Engine::Series && !type.hasSeries)
    throw InputError(
        fmt::format("the series engine serves types {} only; use perturbation for type {}",
                    typeLetters(seriesType, " and "), loc.type));
  if (loc.engine == Engine::Deep && type.turnsC && !deepRestartsTypeR(loc.eqnParameter))
    throw InputError(kDeepTypeR);
  checkPaletteReach(loc.colour, loc.maxIter);
}

}  // namespace zelvani::app
