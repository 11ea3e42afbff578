#pragma once
// A location: everything that defines one render, read from a small JSON file
// (or a built-in example) and overridden field by field from the command line.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <mpfr.h>

#include <nlohmann/json.hpp>

#include "zelvani/formula_types.h"

namespace zelvani::app {

// Bad input from the user: a malformed file or value, an unknown name. The
// message is meant to be shown as it is.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Engine { Auto, Direct, Perturbation, Series, Deep };

const char* engineName(Engine e);

struct Colouring {
  std::string palette = "classic";
  // How escape values map to palette positions: "rank" (histogram), "log",
  // "sqrt" or "linear".
  std::string scale = "rank";
  double density = 1.0;  // palette cycles per unit of the scale
  double offset = 0.0;   // palette position added to every pixel
};

struct Location {
  std::string name;
  std::string description;
  std::string type = "m";  // a letter of kFormulaTypes
  double eqnParameter = 0.0;  // type r: steps per full turn of the rotation of c
  std::string re = "-0.75";   // centre, decimal strings of any length
  std::string im = "0";
  // Exactly one of spacing (plane distance between neighbouring pixels) and
  // zoom (the image height spans 4 / zoom) is set.
  std::string spacing;
  std::string zoom = "1";
  int width = 1024;
  int height = 768;
  int32_t maxIter = 1000;
  bool smooth = true;
  Engine engine = Engine::Auto;
  int seriesOrder = 0;  // 3, 5, or 0 to let each pass choose
  double seriesTolerance = 1e-9;
  // A pixel is flagged as glitched at step n when |z_n|^2 < glitchTolerance * |Z_n|^2.
  double glitchTolerance = 1e-6;
  int maxPasses = 100;  // correction passes after the first
  Colouring colour;
  // A render record's name of its escape values, relative to the record's
  // folder ("" when it wrote none); unset for a location that is no record.
  std::optional<std::string> recordedNpy;
};

// Reads a location from JSON text; `origin` names it in error messages.
Location parseLocation(const std::string& text, const std::string& origin);
Location parseLocationJson(const nlohmann::json& j, const std::string& origin);

// The location as JSON, with every field written out.
nlohmann::json toJson(const Location& loc);

// A location file path or the name of a built-in example.
Location loadLocation(const std::string& pathOrName);

struct BuiltinLocation {
  const char* name;
  const char* json;
};
// The example locations compiled into the program, sorted by name.
const std::vector<BuiltinLocation>& builtinLocations();
// The location `zelvani render` uses when given none.
inline constexpr const char* kDefaultLocation = "seahorse";

// Field checks shared by files and command-line overrides. Each throws
// InputError naming the field.
std::string checkType(const std::string& type);
// The formula type of a checked type.
const FormulaType& typeOf(const Location& loc);
// The letters of the types `pick` takes, "m, r and t" with lastSeparator " and ".
std::string typeLetters(bool (*pick)(const FormulaType&), const char* lastSeparator);
inline bool anyType(const FormulaType&) { return true; }
inline bool seriesType(const FormulaType& t) { return t.hasSeries; }
std::string checkDecimal(const std::string& value, const char* field);
Engine parseEngine(const std::string& name);
// What the deep engine says to a type r it cannot restart (deepRestartsTypeR).
inline constexpr const char* kDeepTypeR =
    "the deep engine serves type r only with a whole, non-zero eqnParameter";
int parseSeriesOrder(const std::string& text);

// Checks the whole location (ranges, combinations); throws InputError.
void validate(const Location& loc);

// The finest pixel spacing the direct, perturbation and series engines take:
// below it the pixel offsets and their products leave the range where doubles
// keep their precision. Only the deep engine goes further.
inline constexpr double kMinDoubleSpacing = 1e-300;
// The finest pixel spacing of all, as decimal text (no double holds it).
inline constexpr const char* kMinDeepSpacing = "1e-30000";

// A pixel spacing, mantissa · 2^exponent. A spacing doubles hold comfortably
// (the library's isPlainSpacing) keeps exponent 0 and is the double every
// pass uses; a finer one carries its value rounded to 53 bits as a mantissa in
// [0.5, 1) with the exponent apart.
struct PixelSpacing {
  double mantissa = 0.0;
  int32_t exponent = 0;

  // Whether the spacing needs the exponent apart.
  bool extended() const { return exponent != 0; }
  // The spacing as one double: exact for the plain form and for extended
  // spacings down to the least normal double, 0 or subnormal below.
  double toDouble() const;
  double log2() const;
  // At least kMinDoubleSpacing, so the engines that work in doubles take it.
  bool withinDoubleRange() const { return toDouble() >= kMinDoubleSpacing; }
  bool operator==(const PixelSpacing&) const = default;
};

// The pixel spacing every pass uses.
PixelSpacing pixelSpacing(const Location& loc);
// The spacing `value` rounds to by that rule.
PixelSpacing pixelSpacingOf(mpfr_srcptr value);

// Throws InputError when the engines that work in doubles cannot take the
// location's spacing. `deepUnavailable`, when given, says why the deep engine
// cannot serve instead.
void requireDoubleRange(const Location& loc, const PixelSpacing& spacing,
                        const std::string& deepUnavailable = {});

// The spacing for a message as the location gives it: the spacing text, or
// the spacing a zoom gives with the zoom.
std::string spacingAsGiven(const Location& loc, const PixelSpacing& spacing);

// The spacing in decimal with `digits` significant digits ("5.21e-1003").
std::string formatSpacing(const PixelSpacing& spacing, int digits = 3);
// Decimal text that reads back (through pixelSpacing) as exactly `spacing`:
// exactDecimal for plain spacings, the shortest such text for extended ones.
std::string spacingDecimal(const PixelSpacing& spacing);

// Shortest decimal text that reads back as exactly `v`.
std::string exactDecimal(double v);

}  // namespace zelvani::app
