#pragma once
// zqsim's run as the debugger drives it: the Simulation behind the
// debugger's Target, the pins and input files as the outside world that going
// back restores, the line's characters recorded for the history.
#include <cstdio>
#include <memory>
#include <string>

#include "debugger/history.h"
#include "debugger/monitor.h"
#include "debugger/target.h"
#include "simulator/simulator.h"

namespace zqsim {

/// The pseudo-terminal as the debugger sees it: what arrives is also written
/// into the history.
class RecordingLine : public Line {
 public:
  RecordingLine(Line& inner, const Chip& chip) : inner_(inner), chip_(chip) {}
  void Record(zqdbg::History* history) { history_ = history; }
  uint32_t Speed() override { return inner_.Speed(); }
  size_t Receive(uint8_t* out, size_t capacity) override;
  void Send(uint8_t value) override { inner_.Send(value); }
  bool FarEndOpen() override { return inner_.FarEndOpen(); }
  bool ClosedSinceLastLook() override { return inner_.ClosedSinceLastLook(); }
  WaitResult Wait(int timeoutMs) override { return inner_.Wait(timeoutMs); }
  bool Interrupted() override { return inner_.Interrupted(); }

 private:
  Line& inner_;
  const Chip& chip_;
  zqdbg::History* history_ = nullptr;
};

/// The pins and input files' place.
class StimulusWorld : public zqdbg::Outside {
 public:
  explicit StimulusWorld(Stimulus& stimulus) : stimulus_(stimulus) {}
  zqdbg::OutsidePlace Place() const override;
  void Restore(const zqdbg::OutsidePlace& place) override;
  void Serve(Chip& chip) override { ApplyStimulus(chip, stimulus_); }
  uint64_t NextChange() const override { return NextStimulusCycle(stimulus_); }

 private:
  Stimulus& stimulus_;
};

class SimulationTarget : public zqdbg::Target {
 public:
  /// `signalFd` (or −1): a signal there pauses the run between its parts.
  SimulationTarget(Simulation& sim, int signalFd);
  ~SimulationTarget() override;
  Chip& Simulated() override { return sim_.chip; }
  void Begin() override { BeginRun(sim_); }
  zqdbg::RunEnd RunPart(uint64_t steps) override;
  int Sessions() const override { return sim_.sessions; }
  zqdbg::Outside* World() override { return world_.get(); }
  uint64_t Steps() const override { return sim_.steps; }
  void WentBack(uint64_t count) override { sim_.steps = sim_.steps >= count ? sim_.steps - count : 0; }
  void RecordArrivals(zqdbg::History* history) override;
  bool TraceTo(std::FILE* out, const zqdis::Names* names) override;
  void NameTrace(const zqdis::Names* names) override { sim_.traceNames = names; }
  bool TakeInterrupt() override;
  bool EndAsked() const override { return endAsked_; }
  void Wake() override;

 private:
  Simulation& sim_;
  int signalFd_;
  bool endAsked_ = false;
  std::unique_ptr<StimulusWorld> world_;
  std::unique_ptr<RecordingLine> recording_;
  Line* realLine_ = nullptr;
  std::FILE* fileTrace_ = nullptr;  // --trace's file, which the monitor's trace does not replace
};

/// The monitor on `sim`: RunMonitor of the debugger around this run.
RunEnd RunMonitor(Simulation& sim, const zqdbg::MonitorOptions& options, std::FILE* out, std::string& error);

}  // namespace zqsim
