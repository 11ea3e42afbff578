#include "render/render_commands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/quoting.h"
#include "render/colour.h"
#include "render/image_io.h"
#include "render/location.h"
#include "render/output_files.h"
#include "render/planner.h"
#include "render/progress.h"
#include "render/render_record.h"
#include "render/verify.h"
#include "zelvani/errors.h"
#include "zelvani/platform.h"

namespace zelvani::app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What a command is holding in memory at the moment, for the message when
// an allocation fails.
class MemoryUse {
 public:
  void now(std::string what) { what_ = std::move(what); }
  const std::string& what() const { return what_; }

 private:
  std::string what_ = "the command's input";
};

// Runs a subcommand body; any failure becomes a message on stderr and a
// non-zero exit status.
template <class F>
void guarded(const char* command, F&& body) {
  MemoryUse memory;
  try {
    body(memory);
  } catch (const CLI::Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    fmt::print(stderr, "zelvani {}: not enough memory for {}; make it smaller\n", command,
               memory.what());
    throw CLI::RuntimeError(1);
  } catch (const InputError& e) {
    fmt::print(stderr, "zelvani {}: {}\n", command, e.what());
    throw CLI::RuntimeError(1);
  } catch (const FileError& e) {
    fmt::print(stderr, "zelvani {}: {}\n", command, e.what());
    throw CLI::RuntimeError(1);
  } catch (const zelvani::Error& e) {
    fmt::print(stderr, "zelvani {}: the library failed ({} error): {}\n", command,
               errorKindName(e.kind()), e.what());
    throw CLI::RuntimeError(1);
  } catch (const std::exception& e) {
    fmt::print(stderr, "zelvani {}: {}\n", command, e.what());
    throw CLI::RuntimeError(1);
  }
}

// Command-line values for every location field; each one given replaces the
// field of the location.
struct LocationOverrides {
  std::string type, re, im, spacing, zoom, engine, seriesOrder, palette, scale;
  double eqnParameter = 0, seriesTolerance = 0, glitchTolerance = 0, density = 0, offset = 0;
  int width = 0, height = 0, maxPasses = 0;
  int32_t maxIter = 0;
  bool smooth = false, noSmooth = false;
  CLI::App* cmd = nullptr;

  void addTo(CLI::App* app, bool all) {
    cmd = app;
    if (all) {
      app->add_option("--type", type, "Formula type: " + typeLetters(anyType, " or "));
      app->add_option("--eqn-parameter", eqnParameter, "Type r: steps per full turn of c");
      app->add_option("--re", re, "Centre, real part (decimal, any length)");
      app->add_option("--im", im, "Centre, imaginary part (decimal, any length)");
      app->add_option("--spacing", spacing, "Plane distance between neighbouring pixels");
      app->add_option("--zoom", zoom, "Zoom: the image height spans 4 / zoom");
      app->add_option("--width", width, "Image width in pixels");
      app->add_option("--height", height, "Image height in pixels");
      app->add_option("--max-iter", maxIter, "Iteration limit");
      app->add_flag("--smooth", smooth, "Smooth escape values");
      app->add_flag("--no-smooth", noSmooth, "Plain iteration counts");
      app->add_option("--engine", engine, "auto, direct, perturbation, series or deep");
      app->add_option("--series-order", seriesOrder, "3, 5 or auto");
      app->add_option("--series-tolerance", seriesTolerance, "Relative tolerance of the series skip");
      app->add_option("--glitch-tolerance", glitchTolerance,
                      "Flag a pixel when |z|^2 < tolerance * |Z|^2 of the reference");
      app->add_option("--max-passes", maxPasses, "Correction passes at most");
    }
    app->add_option("--palette", palette, "Palette: classic, fire, ocean, grey or rainbow");
    app->add_option("--scale", scale, "Colour scale: rank, log, sqrt or linear");
    app->add_option("--density", density, "Palette cycles per unit of the scale");
    app->add_option("--offset", offset, "Palette offset");
  }

  bool given(const char* name) const { return cmd->count(name) > 0; }

  void apply(Location& loc) const {
    if (given("--type")) loc.type = checkType(type);
    if (given("--eqn-parameter")) loc.eqnParameter = eqnParameter;
    if (given("--re")) loc.re = checkDecimal(re, "re");
    if (given("--im")) loc.im = checkDecimal(im, "im");
    if (given("--spacing") && given("--zoom")) throw InputError("give either --spacing or --zoom, not both");
    if (given("--spacing")) {
      loc.spacing = checkDecimal(spacing, "spacing");
      loc.zoom.clear();
    }
    if (given("--zoom")) {
      loc.zoom = checkDecimal(zoom, "zoom");
      loc.spacing.clear();
    }
    if (given("--width")) loc.width = width;
    if (given("--height")) loc.height = height;
    if (given("--max-iter")) loc.maxIter = maxIter;
    if (smooth && noSmooth) throw InputError("give either --smooth or --no-smooth, not both");
    if (smooth) loc.smooth = true;
    if (noSmooth) loc.smooth = false;
    if (given("--engine")) loc.engine = parseEngine(engine);
    if (given("--series-order")) loc.seriesOrder = parseSeriesOrder(seriesOrder);
    if (given("--series-tolerance")) loc.seriesTolerance = seriesTolerance;
    if (given("--glitch-tolerance")) loc.glitchTolerance = glitchTolerance;
    if (given("--max-passes")) loc.maxPasses = maxPasses;
    applyColour(loc.colour);
  }

  void applyColour(Colouring& c) const {
    if (given("--palette")) c.palette = palette;
    if (given("--scale")) c.scale = scale;
    if (given("--density")) c.density = density;
    if (given("--offset")) c.offset = offset;
  }
};

struct RenderArgs {
  std::string location = kDefaultLocation;
  std::string output = "zelvani.png";
  std::string npy;
  bool noNpy = false;
  bool quiet = false;
  bool list = false;
  int threads = 0;
  LocationOverrides overrides;
};

std::string seconds(double s) { return fmt::format("{:.2f}s", s); }

void listExamples() {
  for (const auto& b : builtinLocations()) {
    const Location loc = parseLocation(std::string(b.json), b.name);
    fmt::print("{:<16} type {}  spacing {:<9} {}\n", b.name, loc.type, formatSpacing(pixelSpacing(loc)),
               loc.description);
  }
}

// Where a render record names a file: relative to the record's folder.
std::string relativeToRecord(const std::string& path, const std::string& recordPath) {
  const fs::path folder = fs::absolute(recordPath).parent_path();
  return fs::proximate(fs::absolute(path), folder).generic_string();
}

void warnOfLooseSeriesTolerance(const Location& loc) {
  if (loc.seriesTolerance <= kSeriesToleranceWarning) return;
  if (chooseEngine(loc, pixelSpacing(loc)) != Engine::Series) return;
  fmt::print(stderr,
             "zelvani render: warning: series tolerance {:g} is loose; above {:g} pixels that start "
             "from the series can be visibly wrong (check with zelvani verify)\n",
             loc.seriesTolerance, kSeriesToleranceWarning);
}

void runRender(const RenderArgs& args, MemoryUse& memory) {
  if (args.list) {
    listExamples();
    return;
  }
  removeTemporariesOnSignals();
  memory.now(fmt::format("the location '{}'", shortText(args.location)));
  Location loc = loadLocation(args.location);
  args.overrides.apply(loc);
  validate(loc);
  warnOfLooseSeriesTolerance(loc);

  // Every output is checked, and its temporary made, before the work starts.
  const std::string npyPath = args.npy.empty() ? withExtension(args.output, ".npy") : args.npy;
  const std::string recordPath = recordPathFor(args.output);
  OutputFiles outputs;
  if (fs::is_regular_file(args.location)) outputs.addInput(args.location, "location file");
  std::FILE* pngFile = outputs.add(args.output, "PNG");
  std::FILE* npyFile = args.noNpy ? nullptr : outputs.add(npyPath, ".npy");
  std::FILE* recordFile = outputs.add(recordPath, "render record");

  auto progress = std::make_shared<ProgressDisplay>(!args.quiet && ProgressDisplay::stderrIsTerminal());
  platform::registerHostApplication(progress);
  RenderOptions options;
  options.threads = args.threads;
  memory.now(fmt::format("a {} x {} render with reference orbits of up to {} iterations", loc.width,
                         loc.height, loc.maxIter));
  RenderResult result = renderImage(loc, *progress, options);

  progress->phase("writing output");
  const auto t = Clock::now();
  memory.now(fmt::format("the {} x {} picture", result.width, result.height));
  RgbImage png{result.width, result.height,
               colourise(result.values, result.width, result.height, loc.maxIter, loc.colour)};
  writePng(pngFile, args.output, png);
  const long pngBytes = std::ftell(pngFile);
  if (npyFile != nullptr) writeNpy(npyFile, npyPath, {result.height, result.width, result.values});

  const RenderStats& s = result.stats;
  const nlohmann::json j = renderRecord(loc, s, relativeToRecord(args.output, recordPath),
                                        args.noNpy ? "" : relativeToRecord(npyPath, recordPath));
  // A name taken from a file name need not be UTF-8: such bytes are replaced.
  const std::string recordText =
      j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (std::fwrite(recordText.data(), 1, recordText.size(), recordFile) != recordText.size())
    throw FileError(fmt::format("cannot write '{}': {}", recordPath, std::strerror(errno)));
  outputs.commit();
  const double outputSeconds = std::chrono::duration<double>(Clock::now() - t).count();
  progress->finish();

  if (!args.quiet) {
    std::string phases;
    if (s.engine == Engine::Direct) {
      phases = fmt::format("pass {}", seconds(s.secondsFirstPass));
    } else if (s.engine == Engine::Deep) {
      phases = fmt::format(
          "orbit {} ({} bits), table {} ({:.1f} MB), pass {}, steps skipped {} of {}, rebases {}",
          seconds(s.secondsOrbits), s.precision, seconds(s.secondsTable), s.tableBytes / 1e6,
          seconds(s.secondsFirstPass), s.stepsSkipped, s.stepsSkipped + s.stepsIterated, s.rebases);
    } else {
      phases = fmt::format("orbits {} ({} bits), first pass {}, corrections {}", seconds(s.secondsOrbits),
                           s.precision, seconds(s.secondsFirstPass), seconds(s.secondsCorrections));
    }
    fmt::print(
        "{}: {}x{} type {} {} | {}, output {} (PNG {:.1f} MB) | passes {}, references {}, exact "
        "pixels {}, skip {}, flagged left {}\n",
        args.output, result.width, result.height, loc.type, engineName(s.engine), phases,
        seconds(outputSeconds), static_cast<double>(pngBytes) / 1e6, s.passes, s.references, s.exactPixels, s.skip, s.flaggedLeft);
  }
  if (s.flaggedLeft > 0)
    fmt::print(stderr,
               "zelvani render: {} pixels stayed flagged as glitched; they are magenta in the picture "
               "and NaN in the .npy (raise --max-passes to correct them)\n",
               s.flaggedLeft);
}

struct VerifyArgs {
  std::string location;
  std::string npy;
  int samples = 1000;
  uint64_t seed = 1;
  double minAgreement = 0.999;
  int threads = 0;
  int show = 10;
  bool strict = false;
  bool quiet = false;
};

// The escape values to verify: --npy, else the .npy the record names, else
// (a location that is no record) NAME.npy beside it.
std::string npyToVerify(const VerifyArgs& args, const Location& loc) {
  if (!args.npy.empty()) return args.npy;
  if (const auto path = valuesFileFor(loc, args.location)) return *path;
  throw InputError(fmt::format(
      "the render record '{}' names no .npy (it was rendered with --no-npy); give one with --npy",
      shortText(args.location, 200)));
}

// --min-agreement as a share: values up to 1 are shares, larger ones
// percentages.
double minAgreementShare(double given) {
  if (!(given >= 0.0 && given <= 100.0))
    throw InputError(fmt::format(
        "--min-agreement {} must be a share from 0 to 1 or a percentage from above 1 to 100", given));
  return given > 1.0 ? given / 100.0 : given;
}

void runVerify(const VerifyArgs& args, MemoryUse& memory) {
  const double minAgreement = minAgreementShare(args.minAgreement);
  memory.now(fmt::format("the render record '{}'", shortText(args.location)));
  const Location loc = loadLocation(args.location);
  const std::string npyPath = npyToVerify(args, loc);
  memory.now(fmt::format("the escape values in '{}'", shortText(npyPath)));
  const NpyArray values = readNpy(npyPath);
  memory.now(
      fmt::format("verifying {} samples of a {} x {} render", args.samples, loc.width, loc.height));
  auto progress = std::make_shared<ProgressDisplay>(!args.quiet && ProgressDisplay::stderrIsTerminal());
  platform::registerHostApplication(progress);
  VerifyOptions options;
  options.samples = args.samples;
  options.seed = args.seed;
  options.threads = args.threads;
  const VerifyResult r = verifyRender(loc, values, options, *progress);
  progress->finish();
  const double share = static_cast<double>(r.agreed) / static_cast<double>(r.sampled);
  const int differ = r.sampled - r.agreed;
  fmt::print("{}: {} of {} sampled pixels agree with MPFR at {} bits ({:.2f}%)", npyPath, r.agreed, r.sampled,
             r.precision, share * 100.0);
  if (differ > 0)
    fmt::print("; {} differ: {} unresolved, {} ill-conditioned, {} other", differ, r.unresolved,
               r.illConditioned, differ - r.unresolved - r.illConditioned);
  fmt::print("\n");
  const std::size_t shown = std::min<std::size_t>(r.mismatches.size(), static_cast<std::size_t>(args.show));
  for (std::size_t k = 0; k < shown; ++k) {
    const auto& m = r.mismatches[k];
    fmt::print("  pixel (row {}, col {}): rendered {}, exact {}{}\n", m.row, m.col, m.rendered, m.exact,
               m.illConditioned ? " (ill-conditioned)" : "");
  }
  // Ill-conditioned pixels have no answer that double precision could give,
  // so by default they do not count against the render.
  const double verdict =
      args.strict ? share : static_cast<double>(r.agreed + r.illConditioned) / r.sampled;
  if (verdict < minAgreement) {
    fmt::print(stderr, "zelvani verify: {}agreement {:.2f}% is below the required {:.2f}%\n",
               args.strict ? "" : "well-conditioned ", verdict * 100.0, minAgreement * 100.0);
    throw CLI::RuntimeError(2);
  }
}

struct ColourArgs {
  std::string input;
  std::string output;
  std::string location;
  int32_t maxIter = 0;
  LocationOverrides overrides;
};

void runColour(const ColourArgs& args, MemoryUse& memory) {
  removeTemporariesOnSignals();
  std::string locPath = args.location;
  const std::string beside = recordPathFor(args.input);
  const bool recordBeside = locPath.empty() && fs::is_regular_file(beside);
  if (recordBeside) locPath = beside;
  OutputFiles outputs;
  outputs.addInput(args.input, "escape values file");
  if (fs::is_regular_file(locPath)) outputs.addInput(locPath, "location file");
  std::FILE* pngFile = outputs.add(args.output, "PNG");

  memory.now(fmt::format("the escape values in '{}'", shortText(args.input)));
  const NpyArray values = readNpy(args.input);
  Colouring colouring;
  double maxIter = 0;
  if (!locPath.empty()) {
    const Location loc = loadLocation(locPath);
    // A record beside the values that names other ones (or none) belongs to
    // another render: its colouring would not fit these values.
    const auto named = valuesFileFor(loc, locPath);
    if (recordBeside && loc.recordedNpy && !(named && sameFile(*named, args.input))) {
      fmt::print(stderr,
                 "zelvani colour: '{}' is the record of another render's values; colouring without "
                 "it\n",
                 shortText(locPath, 200));
    } else {
      colouring = loc.colour;
      maxIter = loc.maxIter;
    }
  }
  args.overrides.applyColour(colouring);
  if (args.maxIter > 0) maxIter = args.maxIter;
  if (maxIter <= 0) {
    // Without a limit, the largest value is taken as the interior.
    for (double v : values.data)
      if (std::isfinite(v)) maxIter = std::max(maxIter, v);
  }
  checkColouring(colouring);
  const int w = static_cast<int>(values.cols), h = static_cast<int>(values.rows);
  memory.now(fmt::format("colouring {} x {} escape values", w, h));
  writePng(pngFile, args.output, {w, h, colourise(values.data, w, h, maxIter, colouring)});
  outputs.commit();
}

}  // namespace

void addRenderCommands(CLI::App& app) {
  auto renderArgs = std::make_shared<RenderArgs>();
  CLI::App* render = app.add_subcommand("render", "Render a location to a PNG and a .npy of escape values");
  render->add_option("location", renderArgs->location,
                     fmt::format("Location file or built-in example name (default: {})", kDefaultLocation));
  render->add_option("-o,--output", renderArgs->output, "PNG file to write (default zelvani.png)");
  render->add_option("--npy", renderArgs->npy, "Escape values file (default: the PNG's name with .npy)");
  render->add_flag("--no-npy", renderArgs->noNpy, "Write no .npy file");
  render->add_option("--threads", renderArgs->threads, "Threads to use (default: all)");
  render->add_flag("-q,--quiet", renderArgs->quiet, "No progress and no summary");
  render->add_flag("--list", renderArgs->list, "List the built-in example locations");
  renderArgs->overrides.addTo(render, true);
  render->callback([renderArgs] {
    guarded("render", [&](MemoryUse& memory) { runRender(*renderArgs, memory); });
  });

  auto verifyArgs = std::make_shared<VerifyArgs>();
  CLI::App* verify = app.add_subcommand(
      "verify", "Recompute a random sample of a render's pixels in MPFR and compare escape values");
  verify->add_option("location", verifyArgs->location,
                     "The render's record (NAME.render.json, written beside the PNG)")
      ->required();
  verify->add_option("--npy", verifyArgs->npy,
                     "Escape values (default: the .npy the record names)");
  verify->add_option("--samples", verifyArgs->samples, "Pixels to sample (default 1000)");
  verify->add_option("--seed", verifyArgs->seed, "Seed of the sample (default 1)");
  verify->add_option("--min-agreement", verifyArgs->minAgreement,
                     "Fail (exit status 2) below this share of agreeing pixels: 0 to 1, or a "
                     "percentage above 1 (default 0.999)");
  verify->add_option("--threads", verifyArgs->threads, "Threads to use (default: all)");
  verify->add_option("--show", verifyArgs->show, "Differing pixels to list (default 10)");
  verify->add_flag("--strict", verifyArgs->strict,
                   "Count ill-conditioned pixels as differing when judging --min-agreement");
  verify->add_flag("-q,--quiet", verifyArgs->quiet, "No progress");
  verify->callback([verifyArgs] {
    guarded("verify", [&](MemoryUse& memory) { runVerify(*verifyArgs, memory); });
  });

  auto colourArgs = std::make_shared<ColourArgs>();
  CLI::App* colour = app.add_subcommand("colour", "Colour a .npy of escape values into a PNG");
  colour->add_option("input", colourArgs->input, "Escape values (.npy)")->required();
  colour->add_option("output", colourArgs->output, "PNG file to write")->required();
  colour->add_option("--location", colourArgs->location,
                     "Location for the iteration limit and colouring (default: the render record beside the .npy, if any)");
  colour->add_option("--max-iter", colourArgs->maxIter, "Iteration limit: values at or above it are the interior");
  colourArgs->overrides.addTo(colour, false);
  colour->callback([colourArgs] {
    guarded("colour", [&](MemoryUse& memory) { runColour(*colourArgs, memory); });
  });
}

}  // namespace zelvani::app
