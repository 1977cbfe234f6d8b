#include "simulator/history.h"

#include <algorithm>

#include "chip/bootstrap.h"
#include "chip/cpu.h"
#include "chip/interrupts.h"
#include "chip/memory_map.h"
#include "chip/sci.h"

namespace zqsim {
namespace {

// The copy keeps the monitor's hooks of the chip it replaces.
void Restore(Chip& chip, const Chip& copy) {
  Probe* probe = chip.probe;
  const uint16_t directRamEnd = chip.directRamEnd;
  chip = copy;
  chip.probe = probe;
  chip.directRamEnd = directRamEnd;
  MapPlainPages(chip);
}

// What the run loop does between instructions, without the line: the SCI's
// due events, and the clearing of a wait on the line.
void ServeBetween(Chip& chip, Stimulus* stimulus) {
  AdvanceSci(chip);
  ServeBootstrap(chip);
  AdvanceSci(chip);
  UpdateInterrupts(chip);
  uint8_t sent[64];
  while (TakeSentCharacters(chip, sent, sizeof sent) > 0) {
  }
  if (stimulus != nullptr) ApplyStimulus(chip, *stimulus);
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
  if (stimulus_ != nullptr) {
    s->nextPin = stimulus_->nextPin;
    s->nextInput = stimulus_->nextInput;
    s->inputStarted = stimulus_->inputStarted;
  }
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
  const Snapshot& from = *snapshots_.back();
  Restore(chip, from.chip);
  if (stimulus_ != nullptr) {
    stimulus_->nextPin = from.nextPin;
    stimulus_->nextInput = from.nextInput;
    stimulus_->inputStarted = from.inputStarted;
  }
  Probe* probe = chip.probe;
  const uint16_t directRamEnd = chip.directRamEnd;
  chip.probe = nullptr;
  chip.directRamEnd = kRamSize;
  MapPlainPages(chip);
  size_t next = from.arrivals - arrivalsDropped_;
  for (;;) {
    for (; next < arrivals_.size() && arrivals_[next].position <= chip.instructions; ++next)
      QueueLineCharacter(chip, arrivals_[next].value, arrivals_[next].baud);
    ServeBetween(chip, stimulus_);
    if (chip.instructions >= target || chip.halt != Halt::None || !chip.running) break;
    // Up to the next character's arrival at most: it reaches the SCI at the same instruction as before.
    const uint64_t until = next < arrivals_.size() ? std::min(target, arrivals_[next].position) : target;
    // Up to the next pin change at most, as the run loop's slices end there.
    RunInstructions(chip, stimulus_ != nullptr ? NextStimulusCycle(*stimulus_) : UINT64_MAX, until - chip.instructions);
  }
  chip.probe = probe;
  chip.directRamEnd = directRamEnd;
  MapPlainPages(chip);
  // The waveform has shown these pin changes already: it goes on from where it stands.
  chip.pinLog.size = 0;
  arrivals_.resize(next);
  return true;
}

size_t RecordingLine::Receive(uint8_t* out, size_t capacity) {
  const size_t n = inner_.Receive(out, capacity);
  const uint32_t baud = inner_.Speed();
  for (size_t i = 0; i < n; ++i) history_.Arrived(chip_, out[i], baud);
  return n;
}

}  // namespace zqsim
