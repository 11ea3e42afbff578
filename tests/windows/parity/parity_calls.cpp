// parity_calls DIR: writes library calls on realistic views for comparing
// the Linux library with the DLL: DIR/calls.jsonl (call records, as
// `zelvani call` reads them) and DIR/names.txt (one name per call). The
// views are the built-in example locations at 64 × 72 cells, with the render
// command's MPFR reference orbits, every type plain and smooth, through the
// direct, perturbation and series engines, and correction passes around a
// second reference where the first pass left pixels flagged.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "call/call_json.h"
#include "call/call_replay.h"
#include "render/location.h"
#include "render/mp_orbit.h"
#include "zelvani/escape.h"

namespace zelvani::app {
namespace {

constexpr int kRows = 64;
constexpr int kCols = 72;
// As the render command passes them: pixels stay with the reference until
// they escape or the orbit ends.
constexpr double kRenderDivThreshold = 1e300;

struct Orbit {
  Pixel at;
  double x0 = 0, y0 = 0;
  Array2D<double> xMP, yMP, glitchDetect;
  int32_t length = 0;
};

class Generator {
 public:
  Generator(const std::string& dir) : calls_(dir + "/calls.jsonl"), names_(dir + "/names.txt") {
    if (!calls_ || !names_) throw std::runtime_error("cannot write into " + dir);
  }

  void direct(const Location& loc) { emit(nameOf("direct", loc), directCall(loc)); }

  static OrderedJson directCall(const Location& loc) {
    const Grid grid(loc);
    MpReal re(grid.prec), im(grid.prec);
    grid.points.point(0, 0, re, im);
    OrderedJson args = viewArgs(loc, grid.spacing);
    args.update(OrderedJson{{"imageData", writeArray(Array2D<double>(1, 1, kRows, kCols))},
                            {"zr", writeDouble(mpfr_get_d(re, MPFR_RNDN))},
                            {"zi", writeDouble(mpfr_get_d(im, MPFR_RNDN))},
                            {"r1", 0},
                            {"c1", 0},
                            {"rSize", kRows},
                            {"cSize", kCols}});
    return callOf("zelvaniDbl", std::move(args));
  }

  // A first pass around the longest-lived of the centre and eight other
  // pixels and, when it leaves pixels flagged, a correction pass around the
  // flagged pixel nearest the centre. orderOption unset: perturbation.
  void perturbed(const Location& loc, std::optional<int16_t> order = std::nullopt,
                 double divThreshold = kRenderDivThreshold) {
    const Grid grid(loc);
    std::string name = nameOf(order ? "series" : "perturbation", loc);
    if (order) name += " order " + std::to_string(*order);
    if (divThreshold != kRenderDivThreshold) name += " divThreshold " + exactDecimal(divThreshold);

    std::vector<Pixel> candidates{{kRows / 2, kCols / 2}};
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) {
        if (i != 2 || j != 2) candidates.push_back({kRows * i / 4, kCols * j / 4});
      }
    }
    Orbit first = longestOrbit(loc, grid, candidates);
    const OrderedJson firstCall =
        passCall(loc, grid, first, order, divThreshold, Array2D<double>(1, 1, kRows, kCols), 1, nullptr);
    emit(name, firstCall);

    const Json result = Json::parse(replayCallLine(firstCall.dump()));
    if (!result["ok"].get<bool>() || !result["args"]["flagGlitch"].get<bool>()) return;
    const Array2D<int32_t> flags = readInt32Array(result["args"]["glitchFlag"], "glitchFlag");
    std::optional<Pixel> nearest;
    auto distance = [](const Pixel& p) {
      return (p.row - kRows / 2) * (p.row - kRows / 2) + (p.col - kCols / 2) * (p.col - kCols / 2);
    };
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        // Flags sit at the grid position, the image cell plus one.
        if (flags(r + 2, c + 2) != 0 && (!nearest || distance({r, c}) < distance(*nearest))) nearest = Pixel{r, c};
      }
    }
    if (!nearest) return;
    Orbit second = longestOrbit(loc, grid, {*nearest});
    emit(name + ", correction pass",
         passCall(loc, grid, second, order, divThreshold, readDoubleArray(result["args"]["imageData"], "imageData"),
                  2, &flags));
  }

 private:
  struct Grid {
    explicit Grid(const Location& loc)
        : spacingParts(pixelSpacing(loc)),
          spacing(spacingParts.toDouble()),
          prec(orbitPrecision(loc, spacingParts)),
          points(loc, spacingParts, prec) {}
    PixelSpacing spacingParts;
    double spacing;
    mpfr_prec_t prec;
    PixelGrid points;
  };

  static std::string nameOf(const char* engine, const Location& loc) {
    std::string name = std::string(engine) + " " + loc.type + " " + loc.name;
    if (loc.type == "r") name += " eqnParameter " + exactDecimal(loc.eqnParameter);
    return name + " maxIter " + std::to_string(loc.maxIter) + (loc.smooth ? " smooth" : " plain");
  }

  static Orbit longestOrbit(const Location& loc, const Grid& grid, const std::vector<Pixel>& candidates) {
    OrbitIterator iterator(loc, grid.prec);
    MpReal re(grid.prec), im(grid.prec);
    Orbit best;
    std::vector<double> bestXs, bestYs;
    for (const Pixel& p : candidates) {
      std::vector<double> xs, ys;
      grid.points.point(p.row, p.col, re, im);
      const OrbitEnd end = iterator.run(re, im, loc.maxIter, escapeRadiusFor(loc.smooth), &xs, &ys);
      if (!bestXs.empty() && end.count <= best.length) continue;
      best.at = p;
      best.x0 = mpfr_get_d(re, MPFR_RNDN);
      best.y0 = mpfr_get_d(im, MPFR_RNDN);
      best.length = static_cast<int32_t>(xs.size());
      bestXs = std::move(xs);
      bestYs = std::move(ys);
    }
    best.xMP = best.yMP = best.glitchDetect = Array2D<double>(1, 1, best.length, 1);
    for (int32_t n = 1; n <= best.length; ++n) {
      const double x = bestXs[n - 1], y = bestYs[n - 1];
      best.xMP(n, 1) = x;
      best.yMP(n, 1) = y;
      best.glitchDetect(n, 1) = loc.glitchTolerance * (x * x + y * y);
    }
    return best;
  }

  static OrderedJson passCall(const Location& loc, const Grid& grid, const Orbit& ref, std::optional<int16_t> order,
                              double divThreshold, const Array2D<double>& image, int32_t numPointsMP,
                              const Array2D<int32_t>* prevFlags) {
    OrderedJson args = viewArgs(loc, grid.spacing);
    args.update(OrderedJson{{"imageData", writeArray(image)},
                            {"glitchFlag", writeArray(Array2D<int32_t>(1, 1, kRows + 2, kCols + 2))},
                            {"flagGlitch", false},
                            {"x0", writeDouble(ref.x0)},
                            {"y0", writeDouble(ref.y0)},
                            {"dr", 0},
                            {"dc", 0},
                            {"rr1", -ref.at.row},
                            {"rr2", kRows - 1 - ref.at.row},
                            {"cc1", -ref.at.col},
                            {"cc2", kCols - 1 - ref.at.col},
                            // Grid positions of the reference: image cell plus one.
                            {"rRef", ref.at.row + 2},
                            {"cRef", ref.at.col + 2},
                            {"numPointsMP", numPointsMP}});
    if (order) {
      args["numSkip"] = 0;
      args["orderOption"] = *order;
    }
    if (order) args["seriesTolerance"] = writeDouble(loc.seriesTolerance);
    args.update(OrderedJson{{"xMP", writeArray(ref.xMP)},
                            {"yMP", writeArray(ref.yMP)},
                            {"glitchDetect", writeArray(ref.glitchDetect)},
                            {"divThreshold", writeDouble(divThreshold)},
                            {"flagDebugGlitch", false},
                            {"iteration", ref.length},
                            // Outliving the orbit flags a pixel for a later reference.
                            {"maxPastRef", ref.length}});
    if (prevFlags) args["prevGlitchFlag"] = writeArray(*prevFlags);
    return callOf(order ? "zelvaniSeries" : "zelvaniPert", std::move(args));
  }

  // What every method takes alike: the view, computed afresh in full
  // (refreshType 0) on all processors.
  static OrderedJson viewArgs(const Location& loc, double spacing) {
    return OrderedJson{{"typeOption", loc.type},
                       {"eqnParameter", writeDouble(loc.eqnParameter)},
                       {"flagSmooth", loc.smooth},
                       {"flagDllOption", -1},
                       {"scaleTerm", writeDouble(spacing)},
                       {"res", 1},
                       {"maxIter", loc.maxIter},
                       {"refreshType", 0},
                       {"prevMaxIter", 0},
                       {"navSize", 0}};
  }

  static OrderedJson callOf(const char* method, OrderedJson args) {
    return OrderedJson{{"method", method},
                       {"platform", {{"processors", 8}, {"host", true}}},
                       {"args", std::move(args)}};
  }

  void emit(const std::string& name, const OrderedJson& call) {
    calls_ << call.dump() << '\n';
    names_ << name << '\n';
  }

  std::ofstream calls_;
  std::ofstream names_;
};

// An example location at this test's size, limit and smoothing.
Location view(const char* example, int32_t maxIter, bool smooth, std::optional<double> eqnParameter = {}) {
  Location loc = loadLocation(example);
  loc.name = example;
  loc.width = kCols;
  loc.height = kRows;
  loc.maxIter = maxIter;
  loc.smooth = smooth;
  if (eqnParameter) loc.eqnParameter = *eqnParameter;
  validate(loc);
  return loc;
}

// The escaping pixel with the highest count among those beside a pixel that
// reaches the limit, or among all when none is; the centre when none escapes.
Pixel boundaryPixel(const Array2D<double>& image, int32_t maxIter) {
  auto interiorBeside = [&](int r, int c) {
    for (int i = std::max(r - 1, 0); i <= std::min(r + 1, kRows - 1); ++i) {
      for (int j = std::max(c - 1, 0); j <= std::min(c + 1, kCols - 1); ++j) {
        if (image(i + 1, j + 1) >= maxIter) return true;
      }
    }
    return false;
  };
  Pixel best{kRows / 2, kCols / 2};
  std::pair<bool, double> bestRank{false, 0};
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const double value = image(r + 1, c + 1);
      const std::pair<bool, double> rank{interiorBeside(r, c), value};
      if (value < maxIter && rank > bestRank) {
        best = {r, c};
        bestRank = rank;
      }
    }
  }
  return best;
}

// The view `factor` times deeper, reached by zooming in steps of at most 20
// around the boundary pixel of each rendered step, so that the deep view
// still straddles the boundary.
Location deeper(const Location& shallow, double factor) {
  Location loc = shallow;
  for (double zoomed = 1; zoomed < factor;) {
    const Json result = Json::parse(replayCallLine(Generator::directCall(loc).dump()));
    const Pixel p = boundaryPixel(readDoubleArray(result.at("args").at("imageData"), "imageData"), loc.maxIter);
    const PixelSpacing spacing = pixelSpacing(loc);
    const mpfr_prec_t prec = orbitPrecision(loc, spacing);
    const PixelGrid grid(loc, spacing, prec);
    MpReal re(prec), im(prec);
    grid.point(p.row, p.col, re, im);
    const double step = std::min(20.0, factor / zoomed);
    zoomed *= step;
    loc.re = exactDecimal(mpfr_get_d(re, MPFR_RNDN));
    loc.im = exactDecimal(mpfr_get_d(im, MPFR_RNDN));
    loc.zoom = exactDecimal(std::stod(loc.zoom) * step);
  }
  loc.name = shallow.name + " x" + exactDecimal(factor);
  validate(loc);
  return loc;
}

void generate(const std::string& dir) {
  Generator g(dir);
  for (bool smooth : {false, true}) {
    // Direct: every type; type r with whole, fractional and negative turns.
    for (const auto& [example, maxIter] : {std::pair{"whole", 1000}, {"seahorse", 5000}, {"burning-ship", 2000},
                                           {"celtic", 2000}, {"buffalo", 2000}, {"perpendicular", 2000}}) {
      g.direct(view(example, maxIter, smooth));
    }
    // Mostly interior, where the cycle check ends most pixels.
    g.direct(view("whole", 50000, smooth));
    std::vector<Location> deepViews;
    g.direct(view("alternating", 3000, smooth));
    deepViews.push_back(deeper(view("alternating", 3000, smooth), 1e7));
    for (double turn : {5.0, 3.0, 2.5, -7.0, 0.37}) {
      g.direct(view("rotating", 3000, smooth, turn));
      if (turn != 0.37) deepViews.push_back(deeper(view("rotating", 3000, smooth, turn), 1e7));
    }

    // Perturbation: the examples' deep views of every type; types t and r
    // around points found on their boundaries.
    // The longest orbits (the limit of 50 000, the series orders of type m)
    // are most of the calls' bulk: each goes once, plain or smooth, where
    // the other smoothing takes the same paths.
    for (const auto& [example, maxIter] :
         {std::pair{"minibrot-1e14", 10000}, {"burning-ship-1e30", 5000}, {"celtic-1e30", 5000},
          {"buffalo-1e30", 5000}, {"perpendicular-1e30", 5000}}) {
      g.perturbed(view(example, maxIter, smooth));
    }
    if (!smooth) g.perturbed(view("minibrot-1e50", 50000, smooth));
    for (const Location& loc : deepViews) g.perturbed(loc);
    // Pixels leave the reference once their offset grows past the threshold.
    if (!smooth) g.perturbed(view("minibrot-1e14", 10000, smooth), std::nullopt, 1e-3);

    // Series: types m, r and t, each order and the routine that picks one.
    for (int16_t order : {3, 5, 4}) {
      if (!smooth || order == 4) g.perturbed(view("minibrot-1e14", 10000, smooth), order);
    }
    if (smooth) g.perturbed(view("minibrot-1e50", 50000, smooth), 5);
    for (const Location& loc : deepViews) {
      for (int16_t order : {3, 5}) g.perturbed(loc, order);
    }
  }
}

}  // namespace
}  // namespace zelvani::app

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parity_calls DIR\n");
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    zelvani::app::generate(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parity_calls: %s\n", e.what());
    return 1;
  }
  return 0;
}
