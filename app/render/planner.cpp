#include "render/planner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "render/glitch_regions.h"
#include "render/mp_orbit.h"
#include "render/reference_orbits.h"
#include "zelvani/deep.h"
#include "zelvani/main_class.h"

namespace zelvani::app {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double centreSize(const Location& loc) {
  MpReal re(128), im(128);
  mpfr_set_str(re, loc.re.c_str(), 10, MPFR_RNDN);
  mpfr_set_str(im, loc.im.c_str(), 10, MPFR_RNDN);
  return std::abs(mpfr_get_d(re, MPFR_RNDN)) + std::abs(mpfr_get_d(im, MPFR_RNDN));
}

class Renderer {
 public:
  Renderer(const Location& loc, ProgressDisplay& progress, const RenderOptions& options)
      : loc_(loc),
        progress_(progress),
        spacing_(pixelSpacing(loc)),
        prec_(orbitPrecision(loc, spacing_)),
        grid_(loc, spacing_, prec_),
        width_(loc.width),
        height_(loc.height),
        type_(loc.type),
        lib_(CreateMainClass()),
        image_(1, 1, loc.height, loc.width),
        flagged_(loc.width, loc.height),
        orbits_(loc, grid_, options.threads),
        centreOrbit_(options.centreOrbit),
        threads_(options.threads) {
    const int p = platform::logicalProcessorCount();
    dllOption_ = options.threads > 0 && options.threads < p ? static_cast<int16_t>(p - options.threads)
                                                            : int16_t{-1};
    std::fill(image_.data(), image_.data() + static_cast<std::ptrdiff_t>(width_) * height_,
              std::numeric_limits<double>::quiet_NaN());
  }

  RenderResult run() {
    stats_.engine = chooseEngine(loc_, spacing_);
    if (stats_.engine == Engine::Direct) {
      runDirect();
    } else if (stats_.engine == Engine::Deep) {
      stats_.precision = static_cast<long>(prec_);
      runDeep();
    } else {
      stats_.precision = static_cast<long>(prec_);
      runPerturbation();
    }
    RenderResult result;
    result.width = width_;
    result.height = height_;
    if (deepValues_) {
      // One pass leaves nothing flagged.
      result.values = std::move(*deepValues_);
    } else {
      result.values.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
      for (int r = 0; r < height_; ++r)
        for (int c = 0; c < width_; ++c)
          result.values[index(r, c)] = flagged_.flagged(r, c)
                                           ? std::numeric_limits<double>::quiet_NaN()
                                           : image_(r + 1, c + 1);
      stats_.flaggedLeft = flagged_.count();
    }
    result.stats = stats_;
    return result;
  }

 private:
  std::size_t index(int r, int c) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(c);
  }

  void runDirect() {
    MpReal re(prec_), im(prec_);
    grid_.point(0, 0, re, im);
    progress_.phase("direct pass");
    const auto t = Clock::now();
    lib_->zelvaniDbl(image_, type_, loc_.eqnParameter, loc_.smooth, dllOption_,
                     mpfr_get_d(re, MPFR_RNDN), mpfr_get_d(im, MPFR_RNDN), spacing_.toDouble(), 1,
                     loc_.maxIter, 0, 0, 0, 0, 0, static_cast<int16_t>(height_),
                     static_cast<int16_t>(width_));
    stats_.secondsFirstPass = secondsSince(t);
    stats_.passes = 1;
  }

  Reference bestReference(const std::vector<Pixel>& candidates, const std::string& label) {
    const auto t = Clock::now();
    progress_.phase(label);
    Reference best = orbits_.longest(candidates, progress_, stopsAtReturn());
    stats_.secondsOrbits += secondsSince(t);
    return best;
  }

  // The deep engine restarts pixels from the orbit's beginning, so type m's
  // orbit may stop where the view comes back over 0.
  bool stopsAtReturn() const { return stats_.engine == Engine::Deep && type_ == "m"; }

  // The reference's own pixel is never computed by a pass: its value comes
  // from the orbit itself.
  void placeReference(const Reference& ref) {
    image_(ref.at.row + 1, ref.at.col + 1) = escapeValue(ref.end, loc_.maxIter, loc_.smooth);
    flagged_.set(ref.at.row, ref.at.col, false);
  }

  // One library pass around `ref` over the box; returns the new glitch flags
  // (grid positions) of the pixels it computed. The orbit moves into the
  // library's arrays: a long orbit is held once, not twice.
  Array2D<int32_t> runPass(Reference& ref, const Box& box, int32_t numPointsMP,
                           const Array2D<int32_t>* prevFlags, int32_t prevCount) {
    const auto n = static_cast<int32_t>(ref.xs.size());
    Array2D<double> xMP(1, 1, n, 1), yMP(1, 1, n, 1), glitchDetect(1, 1, n, 1);
    for (int32_t i = 0; i < n; ++i) {
      const double x = ref.xs[static_cast<std::size_t>(i)];
      const double y = ref.ys[static_cast<std::size_t>(i)];
      xMP(i + 1, 1) = x;
      yMP(i + 1, 1) = y;
      glitchDetect(i + 1, 1) = loc_.glitchTolerance * (x * x + y * y);
    }
    std::vector<double>().swap(ref.xs);
    std::vector<double>().swap(ref.ys);
    MpReal re(prec_), im(prec_);
    grid_.point(ref.at.row, ref.at.col, re, im);
    const double x0 = mpfr_get_d(re, MPFR_RNDN);
    const double y0 = mpfr_get_d(im, MPFR_RNDN);
    const auto rr1 = static_cast<int16_t>(box.row0 - ref.at.row);
    const auto rr2 = static_cast<int16_t>(box.row1 - ref.at.row);
    const auto cc1 = static_cast<int16_t>(box.col0 - ref.at.col);
    const auto cc2 = static_cast<int16_t>(box.col1 - ref.at.col);
    // Grid positions are the image cell plus one; image cells count from 1.
    const auto rRef = static_cast<int16_t>(ref.at.row + 2);
    const auto cRef = static_cast<int16_t>(ref.at.col + 2);
    // A pixel that outlives the reference would be finished by plain double
    // iteration from a pixel c that the row walk only approximates; flag it
    // so that a later reference recomputes it.
    const int32_t maxPastRef = n;
    Array2D<int32_t> glitchFlag(1, 1, height_ + 2, width_ + 2);
    bool flagGlitch = false;
    // These engines take spacings down to kMinDoubleSpacing, where the
    // double is the exact value.
    const double spacing = spacing_.toDouble();
    if (stats_.engine == Engine::Series) {
      int32_t numSkip = 0;
      lib_->zelvaniSeries(image_, glitchFlag, flagGlitch, type_, loc_.eqnParameter, numSkip,
                          static_cast<int16_t>(loc_.seriesOrder), loc_.smooth, dllOption_, x0, y0,
                          spacing, 1, loc_.maxIter, 0, 0, 0, 0, 0, rr1, rr2, cc1, cc2, rRef, cRef,
                          numPointsMP, loc_.seriesTolerance, xMP, yMP, glitchDetect, kDivThreshold,
                          false, n, maxPastRef, prevFlags, prevCount);
      if (numPointsMP == 1) stats_.skip = numSkip;
    } else {
      lib_->zelvaniPert(image_, glitchFlag, flagGlitch, type_, loc_.eqnParameter, loc_.smooth,
                        dllOption_, x0, y0, spacing, 1, loc_.maxIter, 0, 0, 0, 0, 0, rr1, rr2, cc1,
                        cc2, rRef, cRef, numPointsMP, xMP, yMP, glitchDetect, kDivThreshold, false,
                        n, maxPastRef, prevFlags);
    }
    ++stats_.passes;
    return glitchFlag;
  }

  // The centre's orbit, or when the centre escapes the longest of a few
  // other pixels' orbits.
  Reference firstReference() {
    const Pixel centre{grid_.centreRow(), grid_.centreCol()};
    if (centreOrbit_ && (centreOrbit_->at.row != centre.row || centreOrbit_->at.col != centre.col))
      throw std::invalid_argument("the orbit given as the centre's belongs to another pixel");
    Reference ref = centreOrbit_ ? *centreOrbit_ : bestReference({centre}, "reference orbit");
    // A shared orbit is cut where this view's own would have stopped.
    if (centreOrbit_ && stopsAtReturn()) orbits_.cutAtReturn(ref);
    if (ref.end.count < loc_.maxIter && !ref.end.returned) {
      // The centre escapes: try a few other pixels for an orbit that lasts.
      std::vector<Pixel> more;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          if (i != 2 || j != 2) more.push_back({height_ * i / 4, width_ * j / 4});
      Reference other = bestReference(more, "reference candidates");
      if (other.end.count > ref.end.count) ref = std::move(other);
    }
    ++stats_.references;
    stats_.firstOrbitLength = ref.end.count;
    return ref;
  }

  // One pass of the deep engine over the whole image around one reference.
  void runDeep() {
    const Reference ref = firstReference();
    if (typeOf(loc_).turnsC && static_cast<double>(ref.xs.size()) < std::fabs(loc_.eqnParameter)) {
      // Too short an orbit to restart on at type r's phase: the series
      // engine with correction passes serves instead, where doubles reach.
      requireDoubleRange(loc_, spacing_,
                         "the reference orbit is too short for the deep engine to restart type r on it");
      stats_.engine = Engine::Series;
      stats_.references = 0;
      runPerturbation();
      return;
    }
    DeepView view;
    view.typeOption = type_;
    view.eqnParameter = loc_.eqnParameter;
    view.flagSmooth = loc_.smooth;
    view.maxIter = loc_.maxIter;
    view.rows = height_;
    view.cols = width_;
    view.spacing = spacing_.mantissa;
    view.spacingExponent = spacing_.exponent;
    view.refRow = ref.at.row;
    view.refCol = ref.at.col;
    view.xRef = ref.xs;
    view.yRef = ref.ys;
    // Any count below 1 means all processors, as it does for the methods.
    view.threads = std::max(threads_, 0);
    progress_.phase("deep pass");
    deepValues_.emplace(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    const DeepStats deep = renderDeep(view, *deepValues_);
    stats_.passes = 1;
    stats_.secondsFirstPass = deep.secondsPixels;
    stats_.secondsTable = deep.secondsTable;
    stats_.tableBytes = deep.tableBytes;
    stats_.stepsIterated = deep.stepsIterated;
    stats_.stepsSkipped = deep.stepsSkipped;
    stats_.rebases = deep.rebases;
  }

  void runPerturbation() {
    Reference ref = firstReference();

    progress_.phase(stats_.engine == Engine::Series ? "first pass (series)" : "first pass (perturbation)");
    auto t = Clock::now();
    const Box whole{0, height_ - 1, 0, width_ - 1};
    Array2D<int32_t> flags = runPass(ref, whole, 1, nullptr, 0);
    stats_.secondsFirstPass = secondsSince(t);
    for (int r = 0; r < height_; ++r)
      for (int c = 0; c < width_; ++c) flagged_.set(r, c, flags(r + 2, c + 2) != 0);
    placeReference(ref);

    for (int pass = 0; pass < loc_.maxPasses; ++pass) {
      const auto region = flagged_.largestRegion();
      if (region.empty()) break;
      Reference fix = bestReference(referenceCandidates(region, image_, pass), "correction reference");
      placeReference(fix);
      if (flagged_.count() == 0 && region.size() == 1) {
        // A lone pixel is settled by its own orbit; no pass needed.
        ++stats_.exactPixels;
        continue;
      }
      ++stats_.references;
      // Every flagged pixel is recomputed: a reference inside one region
      // often serves others whose orbits stay close to it.
      Box box = flagged_.flaggedBounds();
      box.add(fix.at);
      Array2D<int32_t> prev(1, 1, height_ + 2, width_ + 2);
      int32_t count = 0;
      for (int r = box.row0; r <= box.row1; ++r)
        for (int c = box.col0; c <= box.col1; ++c)
          if (flagged_.flagged(r, c)) {
            prev(r + 2, c + 2) = 1;
            ++count;
          }
      progress_.phase(fmt::format("correction {} ({} px)", pass + 1, count));
      t = Clock::now();
      Array2D<int32_t> now = runPass(fix, box, stats_.passes + 1, &prev, count);
      stats_.secondsCorrections += secondsSince(t);
      for (int r = box.row0; r <= box.row1; ++r)
        for (int c = box.col0; c <= box.col1; ++c)
          if (flagged_.flagged(r, c)) flagged_.set(r, c, now(r + 2, c + 2) != 0);
      flagged_.set(fix.at.row, fix.at.col, false);
    }
  }

  const Location& loc_;
  ProgressDisplay& progress_;
  PixelSpacing spacing_;
  mpfr_prec_t prec_;
  PixelGrid grid_;
  int width_, height_;
  TypeCode type_;
  std::unique_ptr<MainClass> lib_;
  Array2D<double> image_;
  GlitchMap flagged_;
  ReferenceOrbits orbits_;
  const Reference* centreOrbit_;
  // The deep engine's values, row by row: the whole picture in one pass.
  std::optional<std::vector<double>> deepValues_;
  int16_t dllOption_ = -1;
  int threads_;
  RenderStats stats_;
};

}  // namespace

Engine chooseEngine(const Location& loc, const PixelSpacing& spacing) {
  const double scale = std::max(1.0, centreSize(loc));
  const FormulaType& type = typeOf(loc);
  // Extended spacings, below kMinPlainSpacing, lie far below the direct engine's
  // resolution even as doubles.
  const bool directResolves = spacing.toDouble() >= kDirectResolution * scale;
  switch (loc.engine) {
    case Engine::Direct:
      if (!directResolves)
        throw InputError(fmt::format(
            "the direct engine cannot resolve pixel spacing {} at this centre (at least {:g} times "
            "the centre's size); use --engine auto",
            spacingAsGiven(loc, spacing), kDirectResolution));
      return Engine::Direct;
    case Engine::Perturbation:
      requireDoubleRange(loc, spacing);
      return Engine::Perturbation;
    case Engine::Deep: return Engine::Deep;
    case Engine::Series:
      if (!type.hasSeries)
        throw InputError(fmt::format("the series engine serves types {} only, not {}",
                                     typeLetters(seriesType, " and "), loc.type));
      requireDoubleRange(loc, spacing);
      return Engine::Series;
    case Engine::Auto: break;
  }
  if (directResolves) return Engine::Direct;
  if (!type.turnsC || deepRestartsTypeR(loc.eqnParameter)) return Engine::Deep;
  requireDoubleRange(loc, spacing, kDeepTypeR);
  return Engine::Series;
}

RenderResult renderImage(const Location& loc, ProgressDisplay& progress, const RenderOptions& options) {
  validate(loc);
  Renderer renderer(loc, progress, options);
  return renderer.run();
}

}  // namespace zelvani::app
