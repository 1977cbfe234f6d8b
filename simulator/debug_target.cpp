#include "simulator/debug_target.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zqsim {

size_t RecordingLine::Receive(uint8_t* out, size_t capacity) {
  const size_t n = inner_.Receive(out, capacity);
  if (history_ == nullptr) return n;
  const uint32_t baud = inner_.Speed();
  for (size_t i = 0; i < n; ++i) history_->Arrived(chip_, out[i], baud);
  return n;
}

zqdbg::OutsidePlace StimulusWorld::Place() const {
  return {stimulus_.nextPin, stimulus_.nextInput, stimulus_.inputStarted};
}

void StimulusWorld::Restore(const zqdbg::OutsidePlace& place) {
  stimulus_.nextPin = place.nextPin;
  stimulus_.nextInput = place.nextInput;
  stimulus_.inputStarted = place.inputStarted;
}

SimulationTarget::SimulationTarget(Simulation& sim, int signalFd) : sim_(sim), signalFd_(signalFd) {
  if (sim_.stimulus != nullptr) world_ = std::make_unique<StimulusWorld>(*sim_.stimulus);
  fileTrace_ = sim_.trace;
  if (sim_.line != nullptr && sim_.hasLine) {
    recording_ = std::make_unique<RecordingLine>(*sim_.line, sim_.chip);
    realLine_ = sim_.line;
    sim_.line = recording_.get();
  }
}

SimulationTarget::~SimulationTarget() {
  if (realLine_ != nullptr) sim_.line = realLine_;
}

void SimulationTarget::RecordArrivals(zqdbg::History* history) {
  if (recording_) recording_->Record(history);
}

bool SimulationTarget::TraceTo(std::FILE* out, const zqdis::Names* names) {
  if (fileTrace_ != nullptr) return out == nullptr;
  sim_.trace = out;
  sim_.traceNames = names;
  return true;
}

bool SimulationTarget::TakeInterrupt() {
  if (signalFd_ < 0) return false;
  struct pollfd p{signalFd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  struct signalfd_siginfo info;
  if (read(signalFd_, &info, sizeof info) <= 0) return false;
  // Only Ctrl-C (and the debugger's own wake) pauses; the others end zqsim.
  if (info.ssi_signo != SIGINT) endAsked_ = true;
  return true;
}

// The line's wait sleeps until a character or a signal comes: a signal to
// the process (SIGINT, blocked and read from signalFd) ends it.
void SimulationTarget::Wake() {
  if (sim_.hasLine && signalFd_ >= 0) kill(getpid(), SIGINT);
}

zqdbg::RunEnd SimulationTarget::RunPart(uint64_t steps) {
  sim_.stepLimit = steps > UINT64_MAX - sim_.steps ? UINT64_MAX : sim_.steps + steps;
  const RunEnd end = zqsim::RunPart(sim_);
  // Ctrl-C while it runs, seen by the line: taken, so that the prompt does not see it.
  if (end == RunEnd::Signal) TakeInterrupt();
  return end;
}

RunEnd RunMonitor(Simulation& sim, const zqdbg::MonitorOptions& options, std::FILE* out, std::string& error) {
  SimulationTarget target(sim, options.signalFd);
  return zqdbg::RunMonitor(target, options, out, error);
}

}  // namespace zqsim
