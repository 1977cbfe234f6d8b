#pragma once
// The chip's past for the monitor's `back`: whole copies of the chip record
// every kSnapshotInterval instructions, and the characters the line brought
// in between. Going back restores the last copy before the wanted moment and
// runs the instructions from there again, with the same characters arriving
// at the same instruction and cycle, so the chip is exactly as it was.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "simulator/line.h"
#include "simulator/stimulus.h"

namespace zqsim {

constexpr uint64_t kSnapshotInterval = 65536;
// At least this many instructions can be undone.
constexpr uint64_t kHistoryDepth = 1'000'000;

struct LineArrival {
  uint64_t position = 0;  // chip.instructions when it arrived
  uint8_t value = 0;
  uint32_t baud = 0;
};

class History {
 public:
  /// The pins and input of --pins and --input, whose place the copies keep too.
  void Attach(Stimulus* stimulus) { stimulus_ = stimulus; }
  /// Forgets everything and keeps the chip as it is now as the oldest state.
  void Restart(const Chip& chip);
  /// Keeps a copy when kSnapshotInterval instructions have run since the last
  /// one, or `now` is set (after the monitor changed the chip).
  void Record(const Chip& chip, bool now = false);
  void Arrived(const Chip& chip, uint8_t value, uint32_t baud);
  /// How many instructions can be undone.
  uint64_t Depth(const Chip& chip) const;
  /// The chip `count` instructions ago; false with `error` when the history
  /// does not reach so far.
  bool Back(Chip& chip, uint64_t count, std::string& error);

 private:
  struct Snapshot {
    Chip chip;
    size_t arrivals = 0;  // arrivals already in the copy
    size_t nextPin = 0, nextInput = 0;  // the stimulus's place
    bool inputStarted = false;
  };
  void Trim();
  void Recycle(std::unique_ptr<Snapshot> snapshot);
  std::deque<std::unique_ptr<Snapshot>> snapshots_;
  // Copies no longer needed, kept for the next ones: a fresh chip record of
  // this size costs a mapping and its page faults every time.
  std::vector<std::unique_ptr<Snapshot>> spare_;
  std::deque<LineArrival> arrivals_;
  size_t arrivalsDropped_ = 0;  // arrivals trimmed from the front
  Stimulus* stimulus_ = nullptr;
};

/// The pseudo-terminal as the monitor sees it: what arrives is also written
/// into the history.
class RecordingLine : public Line {
 public:
  RecordingLine(Line& inner, const Chip& chip, History& history) : inner_(inner), chip_(chip), history_(history) {}
  uint32_t Speed() override { return inner_.Speed(); }
  size_t Receive(uint8_t* out, size_t capacity) override;
  void Send(uint8_t value) override { inner_.Send(value); }
  bool FarEndOpen() override { return inner_.FarEndOpen(); }
  WaitResult Wait(int timeoutMs) override { return inner_.Wait(timeoutMs); }
  bool Interrupted() override { return inner_.Interrupted(); }

 private:
  Line& inner_;
  const Chip& chip_;
  History& history_;
};

}  // namespace zqsim
