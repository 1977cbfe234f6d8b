#pragma once
// The chip's past for going back: whole copies of the chip record every
// kSnapshotInterval instructions, and the characters the line brought in
// between. Going back restores the last copy before the wanted moment and
// runs the instructions from there again, with the same characters arriving
// at the same instruction and cycle and the outside world (pins, input) put
// back to where it stood, so the chip is exactly as it was.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/probe.h"
#include "debugger/target.h"

namespace zqdbg {

using zqsim::Chip;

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
  /// The pins and input whose place the copies keep too (or nullptr).
  void Attach(Outside* outside) { outside_ = outside; }
  /// Forgets everything and keeps the chip as it is now as the oldest state.
  void Restart(const Chip& chip);
  /// Keeps a copy when kSnapshotInterval instructions have run since the last
  /// one, or `now` is set (after the debugger changed the chip).
  void Record(const Chip& chip, bool now = false);
  void Arrived(const Chip& chip, uint8_t value, uint32_t baud);
  /// How many instructions can be undone.
  uint64_t Depth(const Chip& chip) const;
  /// The chip `count` instructions ago; false with `error` when the history
  /// does not reach so far. The future after it is forgotten.
  bool Back(Chip& chip, uint64_t count, std::string& error);
  /// The latest moment before now (as instructions run) at which `probe`
  /// stops the chip and `accept` agrees, found by running the past again:
  /// its instruction count and PC; the chip is left as it was. False when the
  /// history holds none.
  bool LastStop(Chip& chip, zqsim::Probe& probe, const std::function<bool(const Chip&)>& accept,
                uint64_t& position, uint16_t& pc);

 private:
  struct Snapshot {
    Chip chip;
    size_t arrivals = 0;  // arrivals already in the copy
    OutsidePlace outside;
  };
  void Trim();
  void Recycle(std::unique_ptr<Snapshot> snapshot);
  // Restores copy `index` into `chip` and runs it to `target` instructions,
  // under `probe` (nullptr: none), handing each of its stops to `onStop`.
  void Replay(Chip& chip, size_t index, uint64_t target, zqsim::Probe* probe,
              const std::function<void(const Chip&)>& onStop);
  std::deque<std::unique_ptr<Snapshot>> snapshots_;
  // Copies no longer needed, kept for the next ones: a fresh chip record of
  // this size costs a mapping and its page faults every time.
  std::vector<std::unique_ptr<Snapshot>> spare_;
  std::deque<LineArrival> arrivals_;
  size_t arrivalsDropped_ = 0;  // arrivals trimmed from the front
  Outside* outside_ = nullptr;
};

}  // namespace zqdbg
