#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <fstream>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "render/image_io.h"
#include "render/location.h"
#include "movie_test_support.h"

namespace zelvani::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test;

// The 12-frame movie of the tests: 160 × 120 down to the 1e-50 minibrot.
std::vector<std::string> smallMovie(const std::string& out, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"movie", "minibrot-1e50", "--width", "160", "--height", "120", "--frames", "12",
                                   "-o", out};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every frame listed once, its fields filled in, its fingerprint that of its
// escape values.
void expectCompleteManifest(const fs::path& dir, int frames) {
  const auto m = test::readManifest(dir);
  EXPECT_EQ(frames, m.header["movie"]["frames"]);
  const auto listed = test::framesListed(m);
  ASSERT_EQ(static_cast<std::size_t>(frames), listed.size());
  for (const auto& [frame, count] : listed) EXPECT_EQ(1, count) << "frame " << frame;
  for (const auto& f : m.frames) {
    const int k = f["frame"].get<int>();
    SCOPED_TRACE(k);
    for (const char* field : {"zoom", "spacing", "engine", "passes", "seconds", "rank", "host", "run", "values"})
      EXPECT_TRUE(f.contains(field)) << field;
    EXPECT_EQ(valuesHash(readNpy(framePath(dir, k, ".npy").string()).data), f["values"]);
    const Location record = loadLocation(framePath(dir, k, ".render.json").string());
    EXPECT_EQ(record.spacing, f["spacing"]);
  }
}

// Whether ffmpeg and ffprobe are both here to make and read videos.
bool videoTools() { return !findProgram("ffmpeg").empty() && !findProgram("ffprobe").empty(); }

TEST(MovieCommandTest, WritesFramesManifestAndVideo) {
  ScratchDir dir;
  const auto r = run(dir, zelvani(smallMovie("out", {"--threads", "4"})));
  ASSERT_EQ(0, r.status) << r.err;
  const fs::path out = dir.path() / "out";
  for (int k = 0; k < 12; ++k) EXPECT_NE(r.out.find(fmt::format("frame {}/11: zoom ", k)), std::string::npos) << k;
  EXPECT_NE(r.out.find("out: 12 frames (0 kept, 12 rendered on 1 rank)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("shared orbit"), std::string::npos) << r.out;
  // Not a terminal: no progress bar.
  EXPECT_EQ(std::string::npos, r.err.find('\r'));
  expectCompleteManifest(out, 12);

  // Each frame is what a lone render of its record gives, bit for bit, and
  // passes verification as one.
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const std::string record = framePath(out, k, ".render.json").string();
    const std::string lone = fmt::format("lone-{}.png", k);
    ASSERT_EQ(0, run(dir, zelvani({"render", record, "-o", lone, "-q"})).status);
    EXPECT_EQ(bytes(framePath(out, k, ".npy")), bytes(dir.path() / fmt::format("lone-{}.npy", k)));
    EXPECT_EQ(readPng(framePath(out, k, ".png").string()).rgb, readPng(dir.file(lone)).rgb);
    const auto v = run(dir, zelvani({"verify", record, "--samples", "400"}));
    EXPECT_EQ(0, v.status) << v.out << v.err;
  }

  if (!videoTools()) {
    EXPECT_FALSE(fs::exists(out / kVideoName));
    EXPECT_NE(r.out.find("no video"), std::string::npos) << r.out;
    return;
  }
  const auto probe = run(dir, {findProgram("ffprobe"), "-v", "error", "-count_frames", "-select_streams", "v:0",
                               "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "json",
                               (out / kVideoName).string()});
  ASSERT_EQ(0, probe.status) << probe.err;
  const json stream = json::parse(probe.out)["streams"][0];
  EXPECT_EQ("h264", stream["codec_name"]);
  EXPECT_EQ(160, stream["width"]);
  EXPECT_EQ(120, stream["height"]);
  EXPECT_EQ(std::to_string(videoPictureCount(12, VideoOptions{})), stream["nb_read_frames"]);
  EXPECT_NE(r.out.find("movie.mp4 at 30 fps"), std::string::npos) << r.out;
}

// Frames wide enough for the direct engine take it and need no orbit; the
// others share the centre's orbit, at the deepest frame's precision.
TEST(MovieCommandTest, ShallowFramesTakeTheDirectEngine) {
  ScratchDir dir;
  const auto r = run(dir, zelvani({"movie", "minibrot-1e50", "--width", "96", "--height", "72", "--frames", "4",
                                   "--start-zoom", "1", "--no-video", "-o", "out"}));
  ASSERT_EQ(0, r.status) << r.err;
  const auto m = test::readManifest(dir.path() / "out");
  ASSERT_EQ(4u, m.frames.size());
  std::map<int, json> byFrame;
  for (const auto& f : m.frames) byFrame[f["frame"].get<int>()] = f;
  EXPECT_EQ("direct", byFrame[0]["engine"]);
  EXPECT_EQ(0, byFrame[0]["orbitBits"]);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ("deep", byFrame[k]["engine"]) << k;
    EXPECT_EQ(byFrame[3]["precisionBits"], byFrame[k]["orbitBits"]) << k;
    EXPECT_LE(byFrame[k]["precisionBits"].get<long>(), byFrame[k]["orbitBits"].get<long>()) << k;
    // The orbit came with the frame: none computed for it.
    EXPECT_EQ(0.0, byFrame[k]["secondsOrbits"]) << k;
  }
  // Every frame direct: no orbit at all.
  const auto whole = run(dir, zelvani({"movie", "whole", "--width", "64", "--height", "48", "--frames", "3",
                                       "--no-video", "-o", "wide"}));
  ASSERT_EQ(0, whole.status) << whole.err;
  EXPECT_NE(whole.out.find("no shared orbit (every frame direct)"), std::string::npos) << whole.out;
}

TEST(MovieCommandTest, ResumeKeepsFinishedFramesAndRedoesDamagedOnes) {
  ScratchDir dir;
  const auto args = zelvani({"movie", "minibrot-1e50", "--width", "120", "--height", "90", "--frames", "6",
                             "--no-video", "-o", "out"});
  ASSERT_EQ(0, run(dir, args).status);
  const fs::path out = dir.path() / "out";
  const auto before = test::readManifest(out);
  const std::map<int, std::string> lines = test::linesByFrame(before);
  std::map<int, int64_t> times;
  for (const auto& [k, line] : lines) times[k] = test::modifiedNanoseconds(framePath(out, k, ".npy"));
  const std::vector<char> frame2 = bytes(framePath(out, 2, ".npy"));
  fs::resize_file(framePath(out, 2, ".npy"), 1000);
  fs::remove(framePath(out, 4, ".png"));
  for (const char* leftover : {".frame-00001.npy.Ab12Cd", "frame-00003.png.part"})
    std::ofstream(out / leftover) << "half";

  const auto again = run(dir, args);
  ASSERT_EQ(0, again.status) << again.err;
  EXPECT_NE(again.out.find("(4 kept, 2 rendered on 1 rank)"), std::string::npos) << again.out;
  expectCompleteManifest(out, 6);
  const auto after = test::readManifest(out);
  std::set<std::string> newRuns;
  for (std::size_t i = 0; i < after.frames.size(); ++i) {
    const int k = after.frames[i]["frame"].get<int>();
    if (k == 2 || k == 4) {
      newRuns.insert(after.frames[i]["run"].get<std::string>());
      EXPECT_NE(before.frames[0]["run"], after.frames[i]["run"]) << k;
    } else {
      EXPECT_EQ(lines.at(k), after.texts[i]) << k;
      EXPECT_EQ(times[k], test::modifiedNanoseconds(framePath(out, k, ".npy"))) << k;
    }
  }
  EXPECT_EQ(1u, newRuns.size());
  EXPECT_EQ(frame2, bytes(framePath(out, 2, ".npy")));
  EXPECT_FALSE(fs::exists(out / ".frame-00001.npy.Ab12Cd"));
  EXPECT_FALSE(fs::exists(out / "frame-00003.png.part"));

  const auto third = run(dir, args);
  ASSERT_EQ(0, third.status) << third.err;
  EXPECT_NE(third.out.find("(6 kept, 0 rendered on 1 rank)"), std::string::npos) << third.out;
  EXPECT_EQ(test::linesByFrame(after), test::linesByFrame(test::readManifest(out)));
}

// A movie killed midway, with no chance to tidy up, is finished by the same
// command: the frames it wrote stay as they are, and the movie ends as one
// that ran through.
TEST(MovieCommandTest, AKilledMovieFinishesOnTheNextRun) {
  ScratchDir dir;
  const std::vector<std::string> shape = {"movie", "minibrot-1e50", "--width", "160", "--height", "120",
                                          "--frames", "12", "--no-video", "-q"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = shape;
    a.insert(a.end(), more.begin(), more.end());
    return zelvani(a);
  };
  ASSERT_EQ(0, run(dir, with({"-o", "whole"})).status);
  const fs::path out = dir.path() / "out";
  {
    std::vector<std::string> args = with({"-o", "out", "--threads", "1"});
    args.insert(args.begin(), {"env", test::pauseAfterFrames(3)});
    Child child(args, dir.path(), dir.file("o1.txt"), dir.file("e1.txt"));
    ASSERT_TRUE(child.running());
    ASSERT_TRUE(test::waitForPause(child.pid(), dir.file("e1.txt"))) << "the movie ended before it could be killed";
    ::kill(child.pid(), SIGKILL);
    EXPECT_EQ(128 + SIGKILL, child.wait());
  }
  const auto first = test::readManifest(out);
  ASSERT_EQ(3u, first.frames.size());
  std::map<int, int64_t> times;
  for (const auto& f : first.frames) {
    const int k = f["frame"].get<int>();
    times[k] = test::modifiedNanoseconds(framePath(out, k, ".npy"));
  }

  const auto r = run(dir, with({"-o", "out"}));
  ASSERT_EQ(0, r.status) << r.err;
  expectCompleteManifest(out, 12);
  const auto second = test::linesByFrame(test::readManifest(out));
  for (const auto& [frame, line] : test::linesByFrame(first)) EXPECT_EQ(line, second.at(frame)) << frame;
  for (const auto& [frame, time] : times) EXPECT_EQ(time, test::modifiedNanoseconds(framePath(out, frame, ".npy")));
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(bytes(framePath(dir.path() / "whole", k, ".npy")), bytes(framePath(out, k, ".npy"))) << k;
    EXPECT_EQ(bytes(framePath(dir.path() / "whole", k, ".png")), bytes(framePath(out, k, ".png"))) << k;
  }
}

TEST(MovieCommandTest, WithoutFfmpegTheFramesStillComplete) {
  ScratchDir dir;
  const auto r = run(dir, zelvani({"movie", "minibrot-1e50", "--width", "64", "--height", "48", "--frames", "3",
                                   "--ffmpeg", dir.file("no-ffmpeg-here"), "-o", "out"}));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(r.out.find("no video"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "out" / kVideoName));
  expectCompleteManifest(dir.path() / "out", 3);
}

// On a terminal the frames bar counts frames and tells the time left.
TEST(MovieCommandTest, ProgressBarOnATerminal) {
  ScratchDir dir;
  int master = -1, slave = -1;
  ASSERT_EQ(0, ::openpty(&master, &slave, nullptr, nullptr, nullptr));
  const std::string terminal = ::ttyname(slave);
  std::string screen;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<std::size_t>(n));
    }
  });
  {
    Child child(zelvani({"movie", "minibrot-1e50", "--width", "64", "--height", "48", "--frames", "5", "--no-video",
                         "-o", "out"}),
                dir.path(), dir.file("out.txt"), terminal);
    EXPECT_EQ(0, child.wait());
  }
  ::close(slave);
  reader.join();
  ::close(master);
  EXPECT_NE(screen.find('\r'), std::string::npos) << screen;
  EXPECT_NE(screen.find("frames 0/5"), std::string::npos) << screen;
  EXPECT_NE(screen.find("frames 5/5, done"), std::string::npos) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(frames [1-4]/5, about [0-9.]+s left)"))) << screen;
}

struct BadMovie {
  const char* name;
  std::vector<std::string> args;
  const char* phrase;
};

void PrintTo(const BadMovie& c, std::ostream* os) { *os << c.name; }

class BadMovieTest : public ::testing::TestWithParam<BadMovie> {};

TEST_P(BadMovieTest, FailsWithAMessageAndWritesNoFrame) {
  ScratchDir dir;
  // A movie of another shape already in "other".
  ASSERT_EQ(0, run(dir, zelvani({"movie", "whole", "--width", "32", "--height", "24", "--frames", "2", "--no-video",
                                  "-o", "other", "-q"}))
                   .status);
  const auto r = run(dir, zelvani(GetParam().args));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(r.err.find(GetParam().phrase), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "frame-00000.npy"));
  EXPECT_EQ(2, manifestFrameLines(dir.path() / "other"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadMovieTest,
    ::testing::Values(
        BadMovie{"NoSuchLocation", {"movie", "nowhere", "-o", "out"}, "neither a location file nor a built-in"},
        BadMovie{"NoFrames", {"movie", "whole", "--frames", "0", "-o", "out"}, "number of frames 0 is out of range"},
        BadMovie{"FactorOne", {"movie", "whole", "--factor", "1", "-o", "out"}, "must be a number above 1"},
        BadMovie{"AllThree",
                 {"movie", "whole", "--factor", "2", "--frames", "3", "--start-zoom", "0.5", "-o", "out"},
                 "at most two of"},
        BadMovie{"BadWidth", {"movie", "whole", "--width", "0", "-o", "out"}, "image size 0 x 768 is out of range"},
        BadMovie{"BadFps", {"movie", "whole", "--fps", "0", "-o", "out"}, "--fps must lie above 0"},
        BadMovie{"AnotherMovie",
                 {"movie", "whole", "--width", "32", "--height", "24", "--frames", "3", "-o", "other"},
                 "holds the frames of another movie"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvani::app
