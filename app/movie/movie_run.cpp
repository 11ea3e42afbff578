#include "movie/movie_run.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/test_pause.h"
#include "movie/frame_files.h"
#include "movie/manifest.h"
#include "render/colour.h"
#include "render/image_io.h"
#include "render/mp_orbit.h"
#include "render/output_files.h"
#include "render/planner.h"
#include "render/progress.h"
#include "render/reference_orbits.h"
#include "render/render_record.h"
#include "zelvani/platform.h"

namespace zelvani::app {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string duration(double s) {
  if (s < 60) return fmt::format("{:.1f}s", s);
  const auto whole = static_cast<long>(s + 0.5);
  if (whole < 3600) return fmt::format("{}m{:02}s", whole / 60, whole % 60);
  return fmt::format("{}h{:02}m", whole / 3600, whole / 60 % 60);
}

// Renders one frame; the same on every rank, so a frame's bits never depend
// on where it ran.
FrameResult renderFrame(const FrameAssignment& job, const Reference* orbit, int threads, int rank) {
  const Location loc = parseLocation(job.location, fmt::format("frame {}", job.frame));
  ProgressDisplay silent(false);
  RenderOptions options;
  options.threads = threads;
  options.centreOrbit = orbit;
  const auto t = Clock::now();
  RenderResult r = renderImage(loc, silent, options);
  const double seconds = secondsSince(t);
  const std::string stem = frameStem(job.frame);
  json record = renderRecord(loc, r.stats, stem + ".png", stem + ".npy");
  record["render"]["seconds"] = seconds;
  record["render"]["rank"] = rank;
  record["render"]["host"] = Cluster::processorName();
  return {rank, job.frame, record.dump(), std::move(r.values)};
}

Reference computeCentreOrbit(const MovieFrame& deepest, int threads, ProgressDisplay& progress, long& bits) {
  const mpfr_prec_t prec = orbitPrecision(deepest.loc, deepest.spacing);
  bits = static_cast<long>(prec);
  const PixelGrid grid(deepest.loc, deepest.spacing, prec);
  const ReferenceOrbits orbits(deepest.loc, grid, threads);
  progress.phase(fmt::format("centre orbit ({} bits)", prec));
  return orbits.longest({{grid.centreRow(), grid.centreCol()}}, progress);
}

// Whether the user watches a terminal. mpirun gives rank 0 a terminal for
// stdout only, and passes its stderr on to the user's as it comes.
bool onTerminal(const Cluster& cluster) {
  return ProgressDisplay::stderrIsTerminal() || (cluster.size() > 1 && ::isatty(STDOUT_FILENO) == 1);
}

// The frames bar: frames done of all, and the time left at this run's pace.
class FrameProgress {
 public:
  FrameProgress(ProgressDisplay& display, int total, int kept)
      : display_(display), total_(total), kept_(kept), start_(Clock::now()) {}

  void draw() {
    const int done = kept_ + doneNow_;
    std::string left = "estimating the time left";
    if (doneNow_ > 0 && done < total_)
      left = "about " + duration(secondsSince(start_) / doneNow_ * (total_ - done)) + " left";
    else if (done == total_)
      left = "done";
    display_.show(fmt::format("frames {}/{}, {}", done, total_, left), static_cast<double>(done) / total_);
  }

  void frameDone() {
    ++doneNow_;
    draw();
  }

 private:
  ProgressDisplay& display_;
  int total_, kept_, doneNow_ = 0;
  Clock::time_point start_;
};

class Coordinator {
 public:
  Coordinator(const Location& loc, const MovieOptions& options, const Cluster& cluster)
      : options_(options),
        cluster_(cluster),
        plan_(planMovie(loc, options.shape)),
        dir_(options.output),
        terminal_(!options.quiet && onTerminal(cluster)),
        display_(terminal_),
        runId_(fmt::format("{:%Y%m%dT%H%M%SZ}-{}", fmt::gmtime(std::time(nullptr)), ::getpid())) {}

  MovieSummary run() {
    const auto start = Clock::now();
    fs::create_directories(dir_);
    const FolderLock lock(dir_);
    removeLeftovers(dir_);
    const Location& deepest = plan_.frames.back().loc;
    const json header = manifestHeader(plan_);
    std::map<int, json> finished = loadFinishedFrames(dir_, header, deepest.width, deepest.height);
    startManifest(dir_, header, finished);

    summary_.frames = static_cast<int>(plan_.frames.size());
    summary_.kept = static_cast<int>(finished.size());
    // Deepest first: the dearest frames start early, and the cheap ones fill
    // the ranks' last gaps.
    bool orbitNeeded = false;
    for (int k = summary_.frames - 1; k >= 0; --k) {
      if (finished.count(k)) continue;
      queue_.push_back(k);
      const MovieFrame& f = plan_.frames[static_cast<std::size_t>(k)];
      orbitNeeded = orbitNeeded || chooseEngine(f.loc, f.spacing) != Engine::Direct;
    }
    if (orbitNeeded) {
      const auto t = Clock::now();
      orbit_ = computeCentreOrbit(plan_.frames.back(), options_.threads, display_, summary_.orbitBits);
      summary_.secondsOrbit = secondsSince(t);
    }
    schedule();

    const std::string video = (fs::path(dir_) / kVideoName).string();
    if (options_.video && (summary_.rendered > 0 || !fs::exists(video))) makeVideo();
    display_.finish();
    summary_.seconds = secondsSince(start);
    return summary_;
  }

  // Lets every other rank stop; they wait until the video is done.
  void releaseRanks() {
    for (int rank : idle_) cluster_.send(rank, FrameAssignment{});
    idle_.clear();
  }

 private:
  FrameAssignment assignmentFor(int frame, bool withOrbit) const {
    return {frame, toJson(plan_.frames[static_cast<std::size_t>(frame)].loc).dump(), withOrbit};
  }

  // Gives `rank` the next frame; false when none is left.
  bool assign(int rank) {
    if (queue_.empty()) return false;
    const int frame = queue_.front();
    queue_.pop_front();
    const bool withOrbit = orbit_ && !orbitSent_.count(rank);
    cluster_.send(rank, assignmentFor(frame, withOrbit));
    if (withOrbit) {
      cluster_.sendOrbit(rank, *orbit_);
      orbitSent_.insert(rank);
    }
    return true;
  }

  void schedule() {
    FrameProgress progress(display_, summary_.frames, summary_.kept);
    progress_ = &progress;
    progress.draw();
    const int others = cluster_.size() - 1;
    const bool renderHere = others == 0 || cluster_.coordinatorMayRender();
    std::optional<std::future<FrameResult>> local;
    const Reference* orbit = orbit_ ? &*orbit_ : nullptr;
    while (!queue_.empty() || local || static_cast<int>(idle_.size()) < others) {
      bool active = false;
      if (renderHere && !local && !queue_.empty()) {
        const FrameAssignment job = assignmentFor(queue_.front(), false);
        queue_.pop_front();
        local = std::async(std::launch::async, [this, job, orbit] {
          return renderFrame(job, orbit, options_.threads, cluster_.rank());
        });
      }
      if (local && local->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        writeFrame(local->get());
        local.reset();
        active = true;
      }
      while (std::optional<FrameResult> r = cluster_.poll()) {
        active = true;
        if (r->frame >= 0) writeFrame(*r);
        if (!assign(r->rank)) idle_.push_back(r->rank);
      }
      if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    progress_ = nullptr;
  }

  void writeFrame(const FrameResult& r) {
    const MovieFrame& f = plan_.frames[static_cast<std::size_t>(r.frame)];
    const Location& loc = f.loc;
    const std::string stem = (fs::path(dir_) / frameStem(r.frame)).string();
    const json record = json::parse(r.record);
    // The three files appear together, and only once all are complete.
    OutputFiles out;
    const std::string npy = stem + ".npy", png = stem + ".png", recordPath = stem + kRecordSuffix;
    writeNpy(out.add(npy, "frame's escape values"), npy, {loc.height, loc.width, r.values});
    writePng(out.add(png, "frame's picture"), png,
             {loc.width, loc.height, colourise(r.values, loc.width, loc.height, loc.maxIter, loc.colour)});
    const std::string text = record.dump(2) + "\n";
    if (std::fputs(text.c_str(), out.add(recordPath, "frame's record")) < 0)
      throw FileError(fmt::format("cannot write '{}'", recordPath));
    out.commit();

    const json& s = record["render"];
    const bool perturbed = s["engine"] != engineName(Engine::Direct);
    json entry = {{"frame", r.frame},
                  {"zoom", f.zoom},
                  {"spacing", loc.spacing},
                  {"engine", s["engine"]},
                  {"passes", s["passes"]},
                  {"references", s["references"]},
                  {"flaggedLeft", s["flaggedLeft"]},
                  {"precisionBits", s["precisionBits"]},
                  {"orbitBits", perturbed ? summary_.orbitBits : 0},
                  {"seconds", s["seconds"]},
                  {"secondsOrbits", s["secondsOrbits"]},
                  {"secondsTable", s["secondsTable"]},
                  {"secondsFirstPass", s["secondsFirstPass"]},
                  {"secondsCorrections", s["secondsCorrections"]},
                  {"rank", s["rank"]},
                  {"host", s["host"]},
                  {"run", runId_},
                  {"values", valuesHash(r.values)}};
    recordFrame(dir_, entry);
    ++summary_.rendered;
    // For tests of interrupted movies: stopped once this many frames are in.
    pauseIfAsked("ZELVANI_TEST_PAUSE_AFTER_FRAMES", std::to_string(summary_.rendered),
                 fmt::format("after {} frames", summary_.rendered));
    if (!options_.quiet) {
      // Beside the bar the lines take its stream, which keeps them in order
      // where mpirun passes stdout and stderr on apart.
      std::FILE* out = terminal_ ? stderr : stdout;
      display_.finish();
      fmt::print(out, "frame {}/{}: zoom {}, {}, {:.2f}s on rank {} ({})\n", r.frame, summary_.frames - 1, f.zoom,
                 s["engine"].get<std::string>(), s["seconds"].get<double>(), r.rank, s["host"].get<std::string>());
      std::fflush(out);
    }
    if (progress_) progress_->frameDone();
  }

  void makeVideo() {
    const std::string ffmpeg = findProgram(options_.videoOptions.ffmpeg);
    if (ffmpeg.empty()) {
      if (!options_.quiet)
        fmt::print("no video: '{}' was not found (install ffmpeg, or give --ffmpeg PROGRAM)\n",
                   options_.videoOptions.ffmpeg);
      return;
    }
    VideoOptions video = options_.videoOptions;
    video.ffmpeg = ffmpeg;
    display_.phase("video");
    writeVideo(dir_, summary_.frames, plan_.factor, plan_.frames.back().loc, video,
               [&](int done, int total) { display_.fraction(static_cast<double>(done) / total); });
    summary_.video = true;
  }

  const MovieOptions& options_;
  const Cluster& cluster_;
  MoviePlan plan_;
  std::string dir_;
  bool terminal_;
  ProgressDisplay display_;
  std::string runId_;
  MovieSummary summary_;
  std::deque<int> queue_;
  std::optional<Reference> orbit_;
  std::set<int> orbitSent_;
  std::vector<int> idle_;
  FrameProgress* progress_ = nullptr;
};

}  // namespace

MovieSummary runMovieCoordinator(const Location& loc, const MovieOptions& options, const Cluster& cluster) {
  Coordinator coordinator(loc, options, cluster);
  const MovieSummary summary = coordinator.run();
  coordinator.releaseRanks();
  return summary;
}

void runMovieWorker(const MovieOptions& options, const Cluster& cluster) {
  std::optional<Reference> orbit;
  cluster.send(FrameResult{cluster.rank(), -1, {}, {}});
  for (;;) {
    const FrameAssignment job = cluster.receiveAssignment();
    if (job.frame < 0) return;
    if (job.orbitFollows) orbit = cluster.receiveOrbit();
    cluster.send(renderFrame(job, orbit ? &*orbit : nullptr, options.threads, cluster.rank()));
  }
}

void warnIfConfined(int threads, int rank) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
  const int allowed = CPU_COUNT(&set);
  const int used = threads > 0 ? threads : platform::logicalProcessorCount();
  if (allowed < used)
    fmt::print(stderr,
               "zelvani movie: rank {} may run on {} processor(s) but starts {} render threads; under mpirun "
               "give --bind-to none, or --threads {}\n",
               rank, allowed, used, allowed);
}

}  // namespace zelvani::app
