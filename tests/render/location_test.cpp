#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <set>
#include <string>

#include <fmt/format.h>
#include <mpfr.h>

#include "render/location.h"
#include "render/planner.h"
#include "test_support.h"

namespace zelvani::app {
namespace {

TEST(LocationTest, ReadsEveryField) {
  const Location loc = parseLocation(R"({
    "name": "x", "description": "d", "type": "r", "eqnParameter": 5,
    "re": "-0.1234567890123456789012345678901234567890", "im": "1e-3",
    "spacing": "2.5e-20", "width": 320, "height": 200, "maxIter": 777, "smooth": false,
    "engine": "perturbation", "seriesOrder": 5, "seriesTolerance": 1e-7,
    "glitchTolerance": 1e-5, "maxPasses": 12,
    "colour": {"palette": "fire", "scale": "sqrt", "density": 2.5, "offset": 0.25}})",
                                     "test");
  EXPECT_EQ("x", loc.name);
  EXPECT_EQ("r", loc.type);
  EXPECT_EQ(5.0, loc.eqnParameter);
  EXPECT_EQ("-0.1234567890123456789012345678901234567890", loc.re);
  EXPECT_EQ("1e-3", loc.im);
  EXPECT_EQ("2.5e-20", loc.spacing);
  EXPECT_TRUE(loc.zoom.empty());
  EXPECT_EQ(320, loc.width);
  EXPECT_EQ(200, loc.height);
  EXPECT_EQ(777, loc.maxIter);
  EXPECT_FALSE(loc.smooth);
  EXPECT_EQ(Engine::Perturbation, loc.engine);
  EXPECT_EQ(5, loc.seriesOrder);
  EXPECT_EQ(1e-7, loc.seriesTolerance);
  EXPECT_EQ(1e-5, loc.glitchTolerance);
  EXPECT_EQ(12, loc.maxPasses);
  EXPECT_EQ("fire", loc.colour.palette);
  EXPECT_EQ("sqrt", loc.colour.scale);
  EXPECT_EQ(2.5, loc.colour.density);
  EXPECT_EQ(0.25, loc.colour.offset);
  EXPECT_NO_THROW(validate(loc));
  EXPECT_EQ((PixelSpacing{2.5e-20, 0}), pixelSpacing(loc));
}

TEST(LocationTest, JsonRoundTripKeepsTheLocation) {
  Location loc = loadLocation("minibrot-1e50");
  const Location back = parseLocation(toJson(loc).dump(), "round trip");
  EXPECT_EQ(toJson(loc), toJson(back));
  EXPECT_EQ(pixelSpacing(loc), pixelSpacing(back));
}

TEST(LocationTest, ZoomSetsTheSpacingFromTheHeight) {
  Location loc;
  loc.zoom = "2";
  loc.height = 400;
  EXPECT_EQ((PixelSpacing{4.0 / 2.0 / 400.0, 0}), pixelSpacing(loc));
  loc.zoom = "4e100";
  loc.height = 1000;
  EXPECT_EQ(0, pixelSpacing(loc).exponent);
  EXPECT_DOUBLE_EQ(1e-103, pixelSpacing(loc).mantissa);
}

TEST(LocationTest, ExactDecimalReadsBackAsTheSameDouble) {
  for (double v : {1e-50, 2.604166666666667e-05, 0.1, 6.400409626216078e-50, 5e-324})
    EXPECT_EQ(v, std::strtod(exactDecimal(v).c_str(), nullptr)) << v;
}

struct BadLocation {
  const char* json;
  const char* phrase;  // part of the message
};

class BadLocationTest : public ::testing::TestWithParam<BadLocation> {};

TEST_P(BadLocationTest, IsRejectedWithAClearMessage) {
  const BadLocation& c = GetParam();
  try {
    validate(parseLocation(c.json, "loc.json"));
    FAIL() << "accepted " << c.json;
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLocationTest,
    ::testing::Values(
        BadLocation{R"({"type": "x"})", "unknown formula type 'x'"},
        BadLocation{R"({"type": "M"})", "unknown formula type 'M'"},
        BadLocation{R"({"re": "1.2.3"})", "re '1.2.3' is not a decimal number"},
        BadLocation{R"({"im": "0x10"})", "is not a decimal number"},
        BadLocation{R"({"re": 0.5})", "'re' must be a decimal string"},
        BadLocation{R"({"width": 0})", "image size 0 x 768 is out of range"},
        BadLocation{R"({"height": -5})", "out of range"},
        BadLocation{R"({"width": 12.5})", "'width' must be an integer"},
        BadLocation{R"({"maxIter": 0})", "maxIter 0 is out of range"},
        BadLocation{R"({"spacing": "1e-310", "engine": "perturbation"})",
                    "pixel spacing 1e-310 is beyond what the direct, perturbation and series engines "
                    "resolve (at least 1e-300); use the deep engine"},
        BadLocation{R"({"zoom": "1e400", "engine": "series"})", "use the deep engine"},
        BadLocation{R"({"type": "r", "eqnParameter": 2.5, "spacing": "1e-400"})",
                    "and the deep engine serves type r only with a whole"},
        BadLocation{R"({"zoom": "1e30010"})", "is beyond what the renderer resolves (at least 1e-30000)"},
        // Beyond MPFR's exponent range as well: parsed as 0 and as infinity.
        BadLocation{R"({"spacing": "1e-999999999"})",
                    "pixel spacing 1e-999999999 is beyond what the renderer resolves"},
        BadLocation{R"({"zoom": "1e999999999"})",
                    "pixel spacing at zoom 1e999999999 is beyond what the renderer resolves"},
        BadLocation{R"({"spacing": "0"})", "must be positive"},
        BadLocation{R"({"spacing": "-1e-400"})", "spacing -1e-400 must be positive"},
        BadLocation{R"({"zoom": "0.000e5"})", "zoom 0.000e5 must be a positive number"},
        BadLocation{R"({"spacing": "20"})", "pixel spacing 20 is too large (at most 10)"},
        BadLocation{R"({"zoom": "-3"})", "must be a positive number"},
        BadLocation{R"({"zoom": "1", "spacing": "1e-3"})", "either 'spacing' or 'zoom'"},
        BadLocation{R"({"re": "2000"})", "too far out"},
        BadLocation{R"({"type": "r"})", "type r needs a finite, non-zero eqnParameter"},
        BadLocation{R"({"type": "b", "engine": "series"})", "serves types m, r and t only"},
        BadLocation{R"({"engine": "fast"})", "unknown engine 'fast'"},
        BadLocation{R"({"seriesOrder": 4})", "series order '4' must be 3, 5 or auto"},
        BadLocation{R"({"glitchTolerance": 2})", "glitchTolerance must lie between 0 and 1"},
        BadLocation{R"({"colour": {"palette": "mauve"}})", "unknown palette 'mauve'"},
        BadLocation{R"({"colour": {"scale": "cubic"}})", "unknown colour scale 'cubic'"},
        BadLocation{R"({"colour": {"density": 0}})", "colour density must be a positive number"},
        BadLocation{R"({"maxiter": 10})", "unknown field 'maxiter'"},
        BadLocation{R"([1, 2])", "must be a JSON object"},
        BadLocation{R"({"re": )", "not valid JSON"},
        // Hostile values: each named with the value as given, or its start.
        BadLocation{R"({"type": "r", "eqnParameter": 1e-308})",
                    "eqnParameter 1e-308 is too small: the rotation angle 2π / eqnParameter is not finite"},
        BadLocation{R"({"type": "r", "eqnParameter": -5e-324})", "eqnParameter -5e-324 is too small"},
        BadLocation{R"({"width": 18446744073709551615})", "'width' is out of range: 18446744073709551615"},
        BadLocation{R"({"maxIter": 9223372036854775807})", "'maxIter' is out of range: 9223372036854775807"},
        BadLocation{R"({"seriesOrder": [[3]]})", "'seriesOrder' must be 3, 5 or \"auto\""},
        BadLocation{R"({"seriesOrder": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
                    "not valid JSON (nested deeper than 64 levels)"},
        BadLocation{R"({"colour": {"density": 1e308, "offset": 1e308}})",
                    "carry escape values up to 1000 to palette positions that are not finite"},
        BadLocation{R"({"spacing": "1e-400", "engine": "direct"})",
                    "pixel spacing 1e-400 is beyond what the direct"},
        BadLocation{R"({"zoom": "1e400", "engine": "perturbation"})",
                    "(zoom 1e400) is beyond what the direct"}));

// Decimals are scanned, not matched: any length up to 100 000 digits, the
// same forms as before.
TEST(LocationTest, DecimalsOfAnyReasonableLength) {
  const std::string digits(30000, '7');
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"1", true},         {"-1.", true},        {".5", true},          {"+0.5e-9", true},
      {"1E+999999999", true}, {"0." + digits, true}, {digits + "." + digits, true},
      {std::string(100000, '1'), true},
      {"", false},         {".", false},         {"e5", false},         {"1e", false},
      {"1e1234567890", false}, {"--1", false},   {"1.2.3", false},      {"0x10", false},
      {"1 ", false},       {" 1", false},        {"1e+-5", false},      {"+", false},
      {digits + "x", false}, {std::string(100001, '1'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.accepted) {
      EXPECT_EQ(c.text, checkDecimal(c.text, "re"));
      continue;
    }
    try {
      checkDecimal(c.text, "re");
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      // The message quotes at most the start of the value.
      EXPECT_LT(std::string(e.what()).size(), 200u) << e.what();
    }
  }
}

TEST(LocationTest, UnknownNameListsTheExamples) {
  try {
    loadLocation("no-such-place");
    FAIL();
  } catch (const InputError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("neither a location file nor a built-in example"), std::string::npos);
    EXPECT_NE(msg.find("seahorse"), std::string::npos);
  }
}

// The examples cover the whole set, seahorse valley, the five depths and the
// six other formulas, and every one is a valid location.
TEST(LocationTest, ExamplesCoverDepthsAndTypes) {
  std::set<std::string> types;
  std::set<int> depths;
  for (const auto& b : builtinLocations()) {
    const Location loc = loadLocation(b.name);
    EXPECT_NO_THROW(validate(loc)) << b.name;
    EXPECT_FALSE(loc.description.empty()) << b.name;
    types.insert(loc.type);
    // Doubles hold the spacing of every example short of the deepest, so
    // its renders keep their bits.
    const int depth = static_cast<int>(std::lround(pixelSpacing(loc).log2() * std::log10(2.0)));
    EXPECT_EQ(depth < -300, pixelSpacing(loc).extended()) << b.name;
    depths.insert(depth);
  }
  EXPECT_EQ((std::set<std::string>{"b", "c", "f", "m", "p", "r", "t"}), types);
  for (int d : {-14, -50, -113, -227, -1010}) EXPECT_TRUE(depths.count(d)) << "no view at 1e" << d;
  EXPECT_NO_THROW(loadLocation("whole"));
  EXPECT_NO_THROW(loadLocation(kDefaultLocation));
}

TEST(EngineChoiceTest, FollowsTheDepthAndTheType) {
  EXPECT_EQ(Engine::Direct, chooseEngine(loadLocation("whole"), pixelSpacing(loadLocation("whole"))));
  Location deep = loadLocation("minibrot-1e50");
  EXPECT_EQ(Engine::Deep, chooseEngine(deep, pixelSpacing(deep)));
  deep.type = "b";
  EXPECT_EQ(Engine::Deep, chooseEngine(deep, pixelSpacing(deep)));
  deep.type = "t";
  EXPECT_EQ(Engine::Deep, chooseEngine(deep, pixelSpacing(deep)));
  // Type r restarts on its reference only with a whole eqnParameter.
  deep.type = "r";
  deep.eqnParameter = 5;
  EXPECT_EQ(Engine::Deep, chooseEngine(deep, pixelSpacing(deep)));
  // As long a period as the library's deep engine takes.
  deep.eqnParameter = 2e6;
  EXPECT_EQ(Engine::Deep, chooseEngine(deep, pixelSpacing(deep)));
  deep.eqnParameter = 2.5;
  EXPECT_EQ(Engine::Series, chooseEngine(deep, pixelSpacing(deep)));
  deep.engine = Engine::Series;
  EXPECT_EQ(Engine::Series, chooseEngine(deep, pixelSpacing(deep)));
  deep.engine = Engine::Perturbation;
  EXPECT_EQ(Engine::Perturbation, chooseEngine(deep, pixelSpacing(deep)));
  deep.engine = Engine::Direct;
  EXPECT_THROW(chooseEngine(deep, pixelSpacing(deep)), InputError);
}

// An mpfr_t at a fixed precision that frees itself.
struct Mp {
  mpfr_t v;
  explicit Mp(mpfr_prec_t prec = 512) { mpfr_init2(v, prec); }
  ~Mp() { mpfr_clear(v); }
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
};

Location at(const char* spacing, const char* zoom) {
  Location loc;
  if (spacing) {
    loc.spacing = spacing;
    loc.zoom.clear();
  } else {
    loc.zoom = zoom;
  }
  return loc;
}

struct Depth {
  const char* spacing;  // or, when null, the zoom at the default height 768
  const char* zoom;
  bool extended;        // needs the exponent apart
  bool doubleEngines;   // direct, perturbation and series take it
  bool anyEngine;       // the deep engine takes it
};

const Depth kDepths[] = {
    {"1e-280", nullptr, false, true, true},   {"1e-290", nullptr, true, true, true},
    {"1e-300", nullptr, true, true, true},    {"1e-320", nullptr, true, false, true},
    {"1e-1000", nullptr, true, false, true},  {nullptr, "1e1000", true, false, true},
    {"1e-30000", nullptr, true, false, true}, {"1e-30001", nullptr, true, false, false},
};

// Which engines take each depth: only the deep engine goes
// below 1e-300, and nothing below 1e-30000.
TEST(DeepSpacingTest, EnginesTakeWhatTheyResolve) {
  for (const Depth& d : kDepths) {
    SCOPED_TRACE(d.spacing ? d.spacing : d.zoom);
    Location loc = at(d.spacing, d.zoom);
    for (Engine e : {Engine::Auto, Engine::Deep, Engine::Perturbation, Engine::Series, Engine::Direct}) {
      SCOPED_TRACE(engineName(e));
      loc.engine = e;
      const bool deep = e == Engine::Auto || e == Engine::Deep;
      if (d.anyEngine && (deep || d.doubleEngines)) {
        EXPECT_NO_THROW(validate(loc));
        if (e == Engine::Direct)  // every one of these depths is past its resolution
          EXPECT_THROW(chooseEngine(loc, pixelSpacing(loc)), InputError);
        else
          EXPECT_EQ(deep ? Engine::Deep : e, chooseEngine(loc, pixelSpacing(loc)));
        continue;
      }
      try {
        validate(loc);
        ADD_FAILURE() << "accepted";
      } catch (const InputError& err) {
        const char* phrase = d.anyEngine ? "beyond what the direct, perturbation and series engines"
                                         : "beyond what the renderer resolves";
        EXPECT_NE(std::strstr(err.what(), phrase), nullptr) << err.what();
      }
      // The planner refuses them as well, validated or not.
      if (d.anyEngine && (e == Engine::Perturbation || e == Engine::Series)) {
        EXPECT_THROW(chooseEngine(loc, pixelSpacing(loc)), InputError);
      }
    }
  }
}

// Plain spacings are the nearest double; extended ones the value rounded to
// 53 bits, mantissa in [0.5, 1). Where doubles still hold the spacing, both
// forms are the same double, so the double engines see what they always did.
TEST(DeepSpacingTest, FormHoldsTheSpacingTo53Bits) {
  for (const Depth& d : kDepths) {
    SCOPED_TRACE(d.spacing ? d.spacing : d.zoom);
    const Location loc = at(d.spacing, d.zoom);
    const PixelSpacing s = pixelSpacing(loc);
    EXPECT_EQ(d.extended, s.extended());
    Mp exact;
    if (d.spacing) {
      mpfr_set_str(exact.v, d.spacing, 10, MPFR_RNDN);
    } else {
      mpfr_set_str(exact.v, d.zoom, 10, MPFR_RNDN);
      mpfr_ui_div(exact.v, 4, exact.v, MPFR_RNDN);
      mpfr_div_ui(exact.v, exact.v, 768, MPFR_RNDN);
    }
    if (!s.extended()) {
      EXPECT_EQ(mpfr_get_d(exact.v, MPFR_RNDN), s.mantissa);
      continue;
    }
    EXPECT_GE(s.mantissa, 0.5);
    EXPECT_LT(s.mantissa, 1.0);
    // |mantissa·2^exponent − exact| is at most half a unit in the 53rd bit.
    Mp err, halfUlp;
    mpfr_set_d(err.v, s.mantissa, MPFR_RNDN);
    mpfr_mul_2si(err.v, err.v, s.exponent, MPFR_RNDN);
    mpfr_sub(err.v, err.v, exact.v, MPFR_RNDN);
    mpfr_set_ui_2exp(halfUlp.v, 1, s.exponent - 54, MPFR_RNDN);
    EXPECT_LE(mpfr_cmpabs(err.v, halfUlp.v), 0);
    if (d.doubleEngines) {
      EXPECT_EQ(std::strtod(d.spacing, nullptr), s.toDouble());
    }
  }
  // zoom 1e1000 at the default height: 4e-1000 / 768.
  const PixelSpacing z = pixelSpacing(at(nullptr, "1e1000"));
  EXPECT_EQ(-3329, z.exponent);
  EXPECT_EQ("5.21e-1003", formatSpacing(z));
}

// The plain form reaches down to 2^-960 exactly; the next double below takes
// the extended form with the same value.
TEST(DeepSpacingTest, PlainFormEndsAt2ToTheMinus960) {
  const double edge = 0x1p-960;
  const PixelSpacing atEdge = pixelSpacing(at(exactDecimal(edge).c_str(), nullptr));
  EXPECT_EQ((PixelSpacing{edge, 0}), atEdge);
  const double below = std::nextafter(edge, 0.0);
  const PixelSpacing under = pixelSpacing(at(exactDecimal(below).c_str(), nullptr));
  EXPECT_TRUE(under.extended());
  EXPECT_EQ(below, under.toDouble());
}

// The record writes the spacing as decimal text; it must read back as the
// very same spacing, in at most 17 digits and briefly when it can.
TEST(DeepSpacingTest, RecordedSpacingReadsBack) {
  const PixelSpacing cases[] = {
      pixelSpacing(at(nullptr, "1e1000")),
      pixelSpacing(at("1e-320", nullptr)),
      pixelSpacing(at("1e-290", nullptr)),
      pixelSpacing(at("1e-30000", nullptr)),
      {0.5, -5000},
      {std::nextafter(1.0, 0.0), -99000},
      {0x1.0000000000001p-1, -1100},
      {2.604166666666667e-05, 0},
      {0x1p-960, 0},
  };
  for (const PixelSpacing& s : cases) {
    const std::string text = spacingDecimal(s);
    SCOPED_TRACE(text);
    EXPECT_EQ(s, pixelSpacing(at(text.c_str(), nullptr)));
    if (!s.extended()) {
      EXPECT_EQ(exactDecimal(s.mantissa), text);
      continue;
    }
    const auto digits = static_cast<std::size_t>(
        std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find('e')),
                      [](char ch) { return ch >= '0' && ch <= '9'; }));
    EXPECT_LE(digits, 17u);
  }
  EXPECT_EQ("1e-320", spacingDecimal(pixelSpacing(at("1e-320", nullptr))));
  EXPECT_EQ("1e-1000", spacingDecimal(pixelSpacing(at("1e-1000", nullptr))));
}

// Spacings print like fmt's "{:.2e}" (the examples listing keeps its look),
// and so do those no double holds.
TEST(DeepSpacingTest, PrintsWithThreeDigits) {
  for (double v : {3.4722222222222222e-3, 8.680555555555556e-05, 1.0000000000000001e-227, 2e-14,
                   5.5e-31, 9.995e-7, 10.0})
    EXPECT_EQ(fmt::format("{:.2e}", v), formatSpacing({v, 0})) << v;
  EXPECT_EQ("1.00e-320", formatSpacing(pixelSpacing(at("1e-320", nullptr))));
  EXPECT_EQ("1.00e-30000", formatSpacing(pixelSpacing(at("1e-30000", nullptr))));
  EXPECT_EQ("1.2346e-5000", formatSpacing(pixelSpacing(at("1.23456e-5000", nullptr)), 5));
}

// Type r with a fractional eqnParameter goes to the series engine, which
// stops at 1e-300; with a whole one the deep engine goes on.
TEST(DeepSpacingTest, TypeRFollowsItsEngine) {
  Location loc = at("1e-300", nullptr);
  loc.type = "r";
  loc.eqnParameter = 2.5;
  EXPECT_NO_THROW(validate(loc));
  EXPECT_EQ(Engine::Series, chooseEngine(loc, pixelSpacing(loc)));
  loc.spacing = "1e-320";
  EXPECT_THROW(validate(loc), InputError);
  EXPECT_THROW(chooseEngine(loc, pixelSpacing(loc)), InputError);
  loc.eqnParameter = 5;
  EXPECT_NO_THROW(validate(loc));
  EXPECT_EQ(Engine::Deep, chooseEngine(loc, pixelSpacing(loc)));
}

}  // namespace
}  // namespace zelvani::app
