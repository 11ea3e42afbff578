#pragma once
// The processes a movie runs on. Started by an MPI launcher (mpirun, srun),
// the processes form one MPI job: rank 0 hands out the frames and writes
// every file, the other ranks render the frames they are given. Otherwise,
// or in a build without MPI, the one process does everything.

#include <optional>
#include <string>
#include <vector>

#include "render/reference_orbits.h"

namespace zelvani::app {

// A frame handed to a rank.
struct FrameAssignment {
  int frame = -1;            // -1: no more frames, the rank may stop
  std::string location;      // the frame's location as JSON text
  bool orbitFollows = false; // the shared orbit comes next
};

// What a rank sends back: a rendered frame, or a request for its first one.
struct FrameResult {
  int rank = 0;
  int frame = -1;          // -1: a request, nothing rendered yet
  std::string record;      // the frame's render record as JSON text
  std::vector<double> values;
};

// True when this build can join an MPI job.
bool clusterSupported();

class Cluster {
 public:
  // Joins the MPI job when an MPI launcher started this process.
  Cluster();
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  int rank() const { return rank_; }
  int size() const { return size_; }
  // Whether rank 0 may render on a thread of its own beside the one that
  // talks to the other ranks.
  bool coordinatorMayRender() const { return coordinatorMayRender_; }
  static std::string processorName();

  // Ends every process of the job (after a failure, so that no rank waits
  // for a message that will never come).
  [[noreturn]] void abort(int status) const;

  // Rank 0: a result or request that has arrived from another rank, if any.
  std::optional<FrameResult> poll() const;
  void send(int rank, const FrameAssignment& job) const;
  void sendOrbit(int rank, const Reference& orbit) const;

  // The other ranks; waiting sleeps between looks, so that a rank waiting on
  // a long orbit or the last frames leaves its processors to others.
  void send(const FrameResult& result) const;
  FrameAssignment receiveAssignment() const;
  Reference receiveOrbit() const;

 private:
  bool joined_ = false;
  bool coordinatorMayRender_ = true;
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace zelvani::app
