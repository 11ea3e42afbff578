#include "movie/cluster.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "render/location.h"

#if ZELVANI_HAVE_MPI
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>
#endif

namespace zelvani::app {

namespace {

// Set by the launchers of Open MPI, MPICH, PMIx and Slurm's PMI.
bool startedByLauncher() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

}  // namespace

std::string Cluster::processorName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

#if ZELVANI_HAVE_MPI

namespace {

enum Tag : int { kResult = 1, kValues, kJob, kOrbitHead, kOrbitX, kOrbitY };

void sendText(const std::string& text, int to, int tag) {
  MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, to, tag, MPI_COMM_WORLD);
}

void sendDoubles(const std::vector<double>& v, int to, int tag) {
  MPI_Send(v.data(), static_cast<int>(v.size()), MPI_DOUBLE, to, tag, MPI_COMM_WORLD);
}

// Waits, sleeping between looks, until a message from `from` with `tag` is
// there. MPI's own blocking calls would keep a processor busy all the while.
MPI_Status awaitMessage(int from, int tag) {
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(from, tag, MPI_COMM_WORLD, &arrived, &status);
    if (arrived) return status;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

std::string receiveText(int from, int tag) {
  const MPI_Status status = awaitMessage(from, tag);
  int count = 0;
  MPI_Get_count(&status, MPI_CHAR, &count);
  std::string text(static_cast<std::size_t>(count), '\0');
  MPI_Recv(text.data(), count, MPI_CHAR, status.MPI_SOURCE, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return text;
}

std::vector<double> receiveDoubles(int from, int tag) {
  const MPI_Status status = awaitMessage(from, tag);
  int count = 0;
  MPI_Get_count(&status, MPI_DOUBLE, &count);
  std::vector<double> v(static_cast<std::size_t>(count));
  MPI_Recv(v.data(), count, MPI_DOUBLE, status.MPI_SOURCE, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return v;
}

}  // namespace

bool clusterSupported() { return true; }

Cluster::Cluster() {
  if (!startedByLauncher()) return;
  int provided = 0;
  MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
  joined_ = true;
  coordinatorMayRender_ = provided >= MPI_THREAD_FUNNELED;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

Cluster::~Cluster() {
  if (joined_) MPI_Finalize();
}

void Cluster::abort(int status) const {
  if (joined_ && size_ > 1) MPI_Abort(MPI_COMM_WORLD, status);
  std::exit(status);
}

std::optional<FrameResult> Cluster::poll() const {
  if (size_ == 1) return std::nullopt;
  int arrived = 0;
  MPI_Status status;
  MPI_Iprobe(MPI_ANY_SOURCE, kResult, MPI_COMM_WORLD, &arrived, &status);
  if (!arrived) return std::nullopt;
  const nlohmann::json head = nlohmann::json::parse(receiveText(status.MPI_SOURCE, kResult));
  FrameResult r;
  r.rank = status.MPI_SOURCE;
  r.frame = head["frame"].get<int>();
  if (r.frame >= 0) {
    r.record = head["record"].get<std::string>();
    r.values = receiveDoubles(r.rank, kValues);
  }
  return r;
}

void Cluster::send(int rank, const FrameAssignment& job) const {
  const nlohmann::json j = {{"frame", job.frame}, {"location", job.location}, {"orbit", job.orbitFollows}};
  sendText(j.dump(), rank, kJob);
}

void Cluster::sendOrbit(int rank, const Reference& orbit) const {
  const nlohmann::json head = {{"row", orbit.at.row}, {"col", orbit.at.col}, {"count", orbit.end.count},
                               {"x", orbit.end.x},    {"y", orbit.end.y}};
  sendText(head.dump(), rank, kOrbitHead);
  sendDoubles(orbit.xs, rank, kOrbitX);
  sendDoubles(orbit.ys, rank, kOrbitY);
}

void Cluster::send(const FrameResult& result) const {
  const nlohmann::json head = {{"frame", result.frame}, {"record", result.record}};
  sendText(head.dump(), 0, kResult);
  if (result.frame >= 0) sendDoubles(result.values, 0, kValues);
}

FrameAssignment Cluster::receiveAssignment() const {
  const nlohmann::json j = nlohmann::json::parse(receiveText(0, kJob));
  return {j["frame"].get<int>(), j["location"].get<std::string>(), j["orbit"].get<bool>()};
}

Reference Cluster::receiveOrbit() const {
  const nlohmann::json head = nlohmann::json::parse(receiveText(0, kOrbitHead));
  Reference orbit;
  orbit.at = {head["row"].get<int>(), head["col"].get<int>()};
  orbit.end = {head["count"].get<int32_t>(), head["x"].get<double>(), head["y"].get<double>()};
  orbit.xs = receiveDoubles(0, kOrbitX);
  orbit.ys = receiveDoubles(0, kOrbitY);
  return orbit;
}

#else

namespace {
[[noreturn]] void withoutJob() { throw std::logic_error("no other ranks to talk to: this process runs alone"); }
}  // namespace

bool clusterSupported() { return false; }

// Alone, each process of a launched job would render the whole movie.
Cluster::Cluster() {
  if (startedByLauncher())
    throw InputError("this zelvani was built without MPI: run the movie without mpirun, or build with Open MPI");
}
Cluster::~Cluster() {}

void Cluster::abort(int status) const { std::exit(status); }
std::optional<FrameResult> Cluster::poll() const { return std::nullopt; }
void Cluster::send(int, const FrameAssignment&) const { withoutJob(); }
void Cluster::sendOrbit(int, const Reference&) const { withoutJob(); }
void Cluster::send(const FrameResult&) const { withoutJob(); }
FrameAssignment Cluster::receiveAssignment() const { withoutJob(); }
Reference Cluster::receiveOrbit() const { withoutJob(); }

#endif

}  // namespace zelvani::app
