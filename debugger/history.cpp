#include "debugger/history.h"

#include <algorithm>

#include "chip/bootstrap.h"
#include "chip/cpu.h"
#include "chip/interrupts.h"
#include "chip/memory_map.h"
#include "chip/sci.h"

namespace zqdbg {
namespace {

using namespace zqsim;

// What the run loop does between instructions, without the line: the SCI's
// due events, and the clearing of a wait on the line.
void ServeBetween(Chip& chip, Outside* outside) {
  AdvanceSci(chip);
  ServeBootstrap(chip);
  AdvanceSci(chip);
  UpdateInterrupts(chip);
  uint8_t sent[64];
  while (TakeSentCharacters(chip, sent, sizeof sent) > 0) {
  }
  if (outside != nullptr) outside->Serve(chip);
  if (chip.waitingForLine) {
    chip.waitingForLine = false;
    chip.lastPoll.valid = false;
  }
}

}  // namespace

void History::Restart(const Chip& chip) {
  while (!snapshots_.empty()) {
    Recycle(std::move(snapshots_.back()));
    snapshots_.pop_back();
  }
  arrivals_.clear();
  arrivalsDropped_ = 0;
  Record(chip, true);
}

void History::Record(const Chip& chip, bool now) {
  // A copy from before the boot load cannot be run forward to an instruction
  // (the bootstrap ROM took the line's characters): the past starts with the program.
  if (!snapshots_.empty() && !snapshots_.back()->chip.running && chip.running) {
    Restart(chip);
    return;
  }
  if (!now && !snapshots_.empty() && chip.instructions < snapshots_.back()->chip.instructions + kSnapshotInterval)
    return;
  std::unique_ptr<Snapshot> s;
  if (!spare_.empty()) {
    s = std::move(spare_.back());
    spare_.pop_back();
  } else {
    s = std::make_unique<Snapshot>();
  }
  s->chip = chip;
  s->chip.probe = nullptr;
  s->arrivals = arrivalsDropped_ + arrivals_.size();
  s->outside = outside_ != nullptr ? outside_->Place() : OutsidePlace{};
  snapshots_.push_back(std::move(s));
  Trim();
}

// Keeps the newest copy that lies kHistoryDepth or more instructions back, and all after it.
void History::Trim() {
  const uint64_t now = snapshots_.back()->chip.instructions;
  while (snapshots_.size() > 1 && snapshots_[1]->chip.instructions + kHistoryDepth <= now) {
    Recycle(std::move(snapshots_.front()));
    snapshots_.pop_front();
  }
  const size_t keep = snapshots_.front()->arrivals;
  while (arrivalsDropped_ < keep && !arrivals_.empty()) {
    arrivals_.pop_front();
    ++arrivalsDropped_;
  }
}

void History::Recycle(std::unique_ptr<Snapshot> snapshot) {
  constexpr size_t kSpareCopies = 4;
  if (spare_.size() < kSpareCopies) spare_.push_back(std::move(snapshot));
}

void History::Arrived(const Chip& chip, uint8_t value, uint32_t baud) {
  arrivals_.push_back({chip.instructions, value, baud});
}

uint64_t History::Depth(const Chip& chip) const {
  return snapshots_.empty() ? 0 : chip.instructions - snapshots_.front()->chip.instructions;
}

void History::Replay(Chip& chip, size_t index, uint64_t target, Probe* probe,
                     const std::function<void(const Chip&)>& onStop) {
  const Snapshot& from = *snapshots_[index];
  // The copy keeps the debugger's hooks of the chip it replaces.
  Probe* const hooked = chip.probe;
  const uint64_t* const looks = chip.looks;
  const uint16_t directRamEnd = chip.directRamEnd;
  chip = from.chip;
  if (outside_ != nullptr) outside_->Restore(from.outside);
  if (probe != nullptr) {
    probe->stopped = false;
    AttachProbe(chip, *probe);
  } else {
    chip.probe = nullptr;
    chip.directRamEnd = kRamSize;
    MapPlainPages(chip);
  }
  size_t next = from.arrivals - arrivalsDropped_;
  for (;;) {
    for (; next < arrivals_.size() && arrivals_[next].position <= chip.instructions; ++next)
      QueueLineCharacter(chip, arrivals_[next].value, arrivals_[next].baud);
    ServeBetween(chip, outside_);
    if (chip.instructions >= target || chip.halt != Halt::None || !chip.running) break;
    // Up to the next character's arrival at most: it reaches the SCI at the same instruction as before.
    const uint64_t until = next < arrivals_.size() ? std::min(target, arrivals_[next].position) : target;
    // Up to the outside's next change at most, as the run loop's slices end there.
    RunInstructions(chip, outside_ != nullptr ? outside_->NextChange() : UINT64_MAX, until - chip.instructions);
    if (probe != nullptr && probe->stopped) {
      // A stop at the target itself is the present's, not the past's.
      if (chip.instructions < target) onStop(chip);
      probe->stopped = false;
      probe->resuming = probe->reason != StopReason::Watchpoint;
      AttachProbe(chip, *probe);
    }
  }
  chip.probe = hooked;
  chip.looks = looks;
  chip.directRamEnd = directRamEnd;
  MapPlainPages(chip);
  // The waveform has shown these pin changes already: it goes on from where it stands.
  chip.pinLog.size = 0;
}

bool History::Back(Chip& chip, uint64_t count, std::string& error) {
  if (count > Depth(chip)) {
    error = "the history reaches " + std::to_string(Depth(chip)) + " instructions back";
    return false;
  }
  const uint64_t target = chip.instructions - count;
  while (snapshots_.size() > 1 && snapshots_.back()->chip.instructions > target) {
    Recycle(std::move(snapshots_.back()));
    snapshots_.pop_back();
  }
  Replay(chip, snapshots_.size() - 1, target, nullptr, [](const Chip&) {});
  // The characters after it will arrive again, or others in their place.
  size_t kept = snapshots_.back()->arrivals - arrivalsDropped_;
  while (kept < arrivals_.size() && arrivals_[kept].position <= chip.instructions) ++kept;
  arrivals_.resize(kept);
  return true;
}

bool History::LastStop(Chip& chip, Probe& probe, const std::function<bool(const Chip&)>& accept,
                       uint64_t& position, uint16_t& pc) {
  if (snapshots_.empty()) return false;
  const uint64_t now = chip.instructions;
  // The present is put back whole: a run stopped inside the instruction loop
  // (after an interrupt's entry) is more than its instruction count.
  const auto present = std::make_unique<Chip>(chip);
  const OutsidePlace place = outside_ != nullptr ? outside_->Place() : OutsidePlace{};
  bool found = false;
  // The newest stretch first: the latest stop in it is the answer.
  for (size_t index = snapshots_.size(); index-- > 0 && !found;) {
    const uint64_t end = index + 1 < snapshots_.size() ? snapshots_[index + 1]->chip.instructions : now;
    Replay(chip, index, end, &probe, [&](const Chip& at) {
      if (at.instructions >= now || !accept(at)) return;
      position = at.instructions;
      pc = at.cpu.pc;
      found = true;
    });
  }
  chip = *present;
  MapPlainPages(chip);
  if (outside_ != nullptr) outside_->Restore(place);
  return found;
}

}  // namespace zqdbg
