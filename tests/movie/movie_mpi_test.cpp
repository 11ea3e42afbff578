#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "render/image_io.h"
#include "movie_test_support.h"

namespace zelvani::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test;

std::vector<std::string> movieArgs(const std::string& out, int width, int height, std::vector<std::string> more) {
  std::vector<std::string> args = {"movie", "minibrot-1e50", "--width", std::to_string(width), "--height",
                                   std::to_string(height), "--frames", "12", "-o", out};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Each of the 12 frames listed exactly once; returns the ranks that rendered.
std::set<int> expectEveryFrameOnce(const fs::path& dir) {
  const auto m = test::readManifest(dir);
  const auto listed = test::framesListed(m);
  EXPECT_EQ(12u, listed.size());
  for (const auto& [frame, count] : listed) EXPECT_EQ(1, count) << "frame " << frame;
  std::set<int> ranks;
  for (const auto& f : m.frames) ranks.insert(f["rank"].get<int>());
  return ranks;
}

// The decoded pictures of a video, as ffmpeg's MD5 of them.
std::string decodedDigest(const ScratchDir& dir, const fs::path& video) {
  const auto r = run(dir, {findProgram("ffmpeg"), "-v", "error", "-i", video.string(), "-f", "md5", "-"});
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

// The same movie alone, on one rank and on three: the same frames bit for
// bit, the same manifest entries, the same video, each frame written once.
TEST(MovieMpiTest, SameFramesWhateverTheRanks) {
  SKIP_WITHOUT_MPI();
  ScratchDir dir;
  const auto alone = run(dir, zelvani(movieArgs("alone", 160, 120, {"--threads", "2", "-q"})));
  ASSERT_EQ(0, alone.status) << alone.err;
  const auto one = run(dir, mpirun(1, movieArgs("one", 160, 120, {"--threads", "2", "-q"})));
  ASSERT_EQ(0, one.status) << one.out << one.err;
  const auto three = run(dir, mpirun(3, movieArgs("three", 160, 120, {"--threads", "2"})));
  ASSERT_EQ(0, three.status) << three.out << three.err;
  EXPECT_NE(three.out.find("three: 12 frames (0 kept, 12 rendered on 3 ranks)"), std::string::npos) << three.out;

  const fs::path a = dir.path() / "alone", b = dir.path() / "one", c = dir.path() / "three";
  expectEveryFrameOnce(a);
  expectEveryFrameOnce(b);
  const std::set<int> ranks = expectEveryFrameOnce(c);
  EXPECT_GE(ranks.size(), 2u) << "the frames were not spread over the ranks";
  for (int rank : ranks) EXPECT_TRUE(rank >= 0 && rank < 3) << rank;
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    for (const char* ext : {".npy", ".png"}) {
      EXPECT_EQ(bytes(framePath(a, k, ext)), bytes(framePath(b, k, ext))) << ext;
      EXPECT_EQ(bytes(framePath(a, k, ext)), bytes(framePath(c, k, ext))) << ext;
    }
    const auto v = run(dir, zelvani({"verify", framePath(c, k, ".render.json").string(), "--samples", "400"}));
    EXPECT_EQ(0, v.status) << v.out << v.err;
  }
  // The entries differ only in where and when each frame ran.
  auto sameWherever = [](json f) {
    for (const char* field : {"rank", "host", "run", "seconds", "secondsOrbits", "secondsTable", "secondsFirstPass",
                              "secondsCorrections"})
      f.erase(field);
    return f;
  };
  std::map<int, json> inA;
  for (const auto& f : test::readManifest(a).frames) inA[f["frame"].get<int>()] = sameWherever(f);
  for (const auto& f : test::readManifest(c).frames) EXPECT_EQ(inA[f["frame"].get<int>()], sameWherever(f));
  EXPECT_EQ(test::readManifest(a).header, test::readManifest(c).header);

  if (findProgram("ffmpeg").empty()) return;
  ASSERT_TRUE(fs::exists(c / kVideoName));
  const std::string digest = decodedDigest(dir, c / kVideoName);
  EXPECT_NE(std::string::npos, digest.find("MD5="));
  EXPECT_EQ(decodedDigest(dir, a / kVideoName), digest);
}

// The process of the rank with this number among mpirun's children, or -1.
pid_t rankProcess(pid_t mpirunPid, int rank) {
  const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != mpirunPid) continue;
    std::ifstream environ(entry.path() / "environ");
    std::string variable;
    while (std::getline(environ, variable, '\0'))
      if (variable == wanted) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

class KilledRankTest : public ::testing::TestWithParam<int> {};

// One rank killed midway takes the job down; the same command then finishes
// the movie, keeping every frame written before and rendering the rest.
TEST_P(KilledRankTest, TheNextRunFinishesTheMovie) {
  SKIP_WITHOUT_MPI();
  ScratchDir dir;
  const auto args = movieArgs("out", 160, 120, {"--threads", "1", "--no-video"});
  const fs::path out = dir.path() / "out";
  {
    // Rank 0 stops after recording two frames; the others stop as they wait
    // on it. The kill then lands in the middle of the movie, always.
    Child job(mpirun(3, args, {test::pauseAfterFrames(2)}), dir.path(), dir.file("o1.txt"), dir.file("e1.txt"));
    ASSERT_TRUE(job.running());
    ASSERT_TRUE(test::waitForPause(job.pid(), dir.file("e1.txt"))) << "the movie ended before a rank could be killed";
    const pid_t victim = rankProcess(job.pid(), GetParam());
    ASSERT_GT(victim, 0) << "rank " << GetParam() << " not found";
    ::kill(victim, SIGKILL);
    EXPECT_NE(0, job.wait());
  }
  const auto first = test::readManifest(out);
  ASSERT_EQ(2u, first.frames.size());
  std::map<int, int64_t> times;
  for (const auto& f : first.frames) {
    const int k = f["frame"].get<int>();
    times[k] = test::modifiedNanoseconds(framePath(out, k, ".npy"));
  }

  const auto second = run(dir, mpirun(3, args));
  ASSERT_EQ(0, second.status) << second.out << second.err;
  const std::string counts = fmt::format("({} kept, {} rendered on 3 ranks)", first.frames.size(),
                                         12 - first.frames.size());
  EXPECT_NE(second.out.find(counts), std::string::npos) << second.out;
  expectEveryFrameOnce(out);
  const auto done = test::readManifest(out);
  // The lines of the first run stand unchanged, their files untouched;
  // every other line belongs to the second run.
  const auto firstLines = test::linesByFrame(first), doneLines = test::linesByFrame(done);
  for (const auto& [frame, line] : firstLines) EXPECT_EQ(line, doneLines.at(frame)) << frame;
  for (const auto& [frame, time] : times) EXPECT_EQ(time, test::modifiedNanoseconds(framePath(out, frame, ".npy")));
  const json firstRun = first.frames[0]["run"];
  std::set<json> laterRuns;
  for (const auto& f : done.frames)
    if (!firstLines.count(f["frame"].get<int>())) laterRuns.insert(f["run"]);
  EXPECT_EQ(1u, laterRuns.size());
  EXPECT_FALSE(laterRuns.count(firstRun));

  // Every frame as an uninterrupted movie has it, and verified.
  ASSERT_EQ(0, run(dir, zelvani(movieArgs("whole", 160, 120, {"--no-video", "-q"}))).status);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(bytes(framePath(dir.path() / "whole", k, ".npy")), bytes(framePath(out, k, ".npy")));
    EXPECT_EQ(bytes(framePath(dir.path() / "whole", k, ".png")), bytes(framePath(out, k, ".png")));
    const auto v = run(dir, zelvani({"verify", framePath(out, k, ".render.json").string(), "--samples", "200"}));
    EXPECT_EQ(0, v.status) << v.out << v.err;
  }
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == ".lock" || name[0] != '.') << name;
    EXPECT_EQ(std::string::npos, name.find(".part")) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, KilledRankTest, ::testing::Values(0, 2),
                         [](const auto& info) { return fmt::format("Rank{}", info.param); });

}  // namespace
}  // namespace zelvani::app
