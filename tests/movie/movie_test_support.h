#pragma once
// Helpers for the movie's tests: running zelvani (alone or under mpirun) as
// a child process from an argument vector, and reading a movie's folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../render/test_support.h"
#include "movie/cluster.h"
#include "movie/frame_files.h"
#include "movie/manifest.h"
#include "movie/video.h"

extern char** environ;

namespace zelvani::app::test {

// A child process in a process group of its own, its output going to files.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::filesystem::path& dir, const std::string& out,
        const std::string& err) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // The exit status, 128 + the signal that ended it, or -1 when it had to
  // be stopped after `limit` (a hang, never a measure of speed).
  int wait(std::chrono::seconds limit = std::chrono::seconds(900)) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

inline CommandResult run(const ScratchDir& dir, const std::vector<std::string>& args) {
  Child child(args, dir.path(), dir.file("stdout.txt"), dir.file("stderr.txt"));
  CommandResult r;
  r.status = child.wait();
  r.out = readText(dir.file("stdout.txt"));
  r.err = readText(dir.file("stderr.txt"));
  return r;
}

inline std::vector<std::string> zelvani(std::vector<std::string> args) {
  args.insert(args.begin(), ZELVANI_EXE);
  return args;
}

// The movie's test pause: the command stops once `frames` frames are
// recorded and waits there to be killed, so that a test interrupts it at a
// known point however fast the frames come.
inline std::string pauseAfterFrames(int frames) {
  return "ZELVANI_TEST_PAUSE_AFTER_FRAMES=" + std::to_string(frames);
}

// Waits until the child says it paused (in its stderr file); false if it
// ended first.
inline bool waitForPause(pid_t child, const std::string& errFile) {
  for (;;) {
    if (readText(errFile).find("zelvani: paused") != std::string::npos) return true;
    if (::waitpid(child, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// mpirun with `ranks` ranks on this machine, however many processors it has;
// each rank may use every processor (no binding to one core), and has the
// environment variables `environment` ("NAME=value") set.
inline std::vector<std::string> mpirun(int ranks, const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment = {}) {
  std::vector<std::string> all = {findProgram("mpirun"), "--oversubscribe", "--bind-to", "none"};
  for (const auto& variable : environment) all.insert(all.end(), {"-x", variable});
  if (::geteuid() == 0) all.push_back("--allow-run-as-root");
  // Open MPI keeps allocations past MPI_Finalize, which a sanitizer build's
  // ranks would report as leaks of their own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  all.insert(all.end(), {"-x", std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"});
  all.insert(all.end(), {"-n", std::to_string(ranks)});
  const auto z = zelvani(args);
  all.insert(all.end(), z.begin(), z.end());
  return all;
}

// Skips the test unless this build and this machine run MPI jobs.
#define SKIP_WITHOUT_MPI()                                                          \
  do {                                                                              \
    if (!::zelvani::app::clusterSupported()) GTEST_SKIP() << "built without MPI";   \
    if (::zelvani::app::findProgram("mpirun").empty()) GTEST_SKIP() << "no mpirun"; \
  } while (false)

// The manifest's frame lines, as parsed JSON and as text.
struct ManifestLines {
  nlohmann::json header;
  std::vector<nlohmann::json> frames;
  std::vector<std::string> texts;
};

inline ManifestLines readManifest(const std::filesystem::path& dir) {
  ManifestLines m;
  std::ifstream in(dir / kManifestName);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      m.header = nlohmann::json::parse(line);
      first = false;
      continue;
    }
    m.frames.push_back(nlohmann::json::parse(line));
    m.texts.push_back(line);
  }
  return m;
}

// Frame number to how many manifest lines name it.
inline std::map<int, int> framesListed(const ManifestLines& m) {
  std::map<int, int> count;
  for (const auto& f : m.frames) ++count[f["frame"].get<int>()];
  return count;
}

// Frame number to its manifest line's text (the last, should there be more).
inline std::map<int, std::string> linesByFrame(const ManifestLines& m) {
  std::map<int, std::string> lines;
  for (std::size_t i = 0; i < m.frames.size(); ++i) lines[m.frames[i]["frame"].get<int>()] = m.texts[i];
  return lines;
}

inline std::filesystem::path framePath(const std::filesystem::path& dir, int frame, const char* ext) {
  return dir / (frameStem(frame) + ext);
}

inline std::vector<char> bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frame lines in a movie's manifest so far.
inline int manifestFrameLines(const std::filesystem::path& dir) {
  std::ifstream in(dir / kManifestName);
  std::string line;
  int n = -1;  // the first line is the header
  while (std::getline(in, line)) ++n;
  return std::max(n, 0);
}

inline int64_t modifiedNanoseconds(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace zelvani::app::test
