// How long going back takes: a chip runs the benchmark's instruction mix for
// 2 000 000 instructions with the history recording as the monitor records
// it, then goes back 1 000 000; the time of each back and the check that it
// lands where a run stopped there stands. Then the debugger's step back over
// 1 000 000 instructions and its reverse continue with 100 breakpoints and
// 10 watchpoints that the past never met, which runs the whole history again.
//   back_bench BOOT-IMAGE
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chip/bootstrap.h"
#include "chip/cpu.h"
#include "debugger/chip_target.h"
#include "debugger/debugger.h"
#include "debugger/history.h"
#include "simulator/memory_files.h"

namespace {

using zqsim::Chip;

std::unique_ptr<Chip> Booted(const std::vector<uint8_t>& image) {
  auto chip = std::make_unique<Chip>();
  zqsim::ResetChip(*chip);
  std::string message;
  zqsim::LoadBootImage(*chip, image, message);
  return chip;
}

// Runs in parts of at most kSnapshotInterval instructions and records after each, so the history
// sees the chip at every interval and once more at the end. The null history of the reference run
// leaves the recording out.
void RunTo(Chip& chip, uint64_t instructions, zqdbg::History* history) {
  while (chip.instructions < instructions) {
    // The last part is cut to what remains, so the run is not asked to go past the requested
    // count.
    const uint64_t part = std::min(zqdbg::kSnapshotInterval, instructions - chip.instructions);
    zqsim::RunInstructions(chip, UINT64_MAX, part);
    if (history != nullptr) history->Record(chip);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: back_bench BOOT-IMAGE\n");
    return 2;
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!zqsim::ReadFileBytes(argv[1], image, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  constexpr uint64_t kRun = 2'000'000, kBack = 1'000'000;
  auto reference = Booted(image);
  // One reference serves all rounds, because run and back grow by the same 3331 per round: round 3
  // runs 2 009 993 and goes back 1 009 993, which is 1 000 000 again.
  RunTo(*reference, kRun - kBack, nullptr);
  double worst = 0, total = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    auto chip = Booted(image);
    zqdbg::History history;
    // The history gets the freshly booted chip before RunTo makes its first Record.
    history.Restart(*chip);
    // A different stopping place each round: the copy before it lies at another distance.
    RunTo(*chip, kRun + static_cast<uint64_t>(round) * 3331, &history);
    const uint64_t back = kBack + static_cast<uint64_t>(round) * 3331;
    const auto start = std::chrono::steady_clock::now();
    if (!history.Back(*chip, back, error)) {
      std::fprintf(stderr, "back: %s\n", error.c_str());
      return 1;
    }
    // The clock is read before the comparison below, so comparing the RAM does not count towards
    // the time.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    total += ms;
    // Registers, RAM and the cycle count must all match; equal cycles show that the time was
    // restored along with the program state.
    if (!(chip->cpu == reference->cpu) || chip->ram != reference->ram || chip->cycles != reference->cycles) {
      std::fprintf(stderr, "back %llu did not land where a run stopped there\n", static_cast<unsigned long long>(back));
      return 1;
    }
  }
  std::printf("zqsim monitor: back 1000000 in %.2f ms on average, %.2f ms at most (%d rounds; limit 200 ms)\n",
              total / kRounds, worst, kRounds);

  double worstBack = 0, worstReverse = 0;
  constexpr int kDebuggerRounds = 5;
  for (int round = 0; round < kDebuggerRounds; ++round) {
    // A fresh chip and debugger for each round, so no history or breakpoints carry over. The
    // target is declared first and so outlives the debugger built on it.
    zqdbg::ChipTarget target(Booted(image));
    zqdbg::Debugger debugger(target);
    debugger.Start();
    int number = 0;
    for (uint16_t i = 0; i < 100; ++i) debugger.SetBreakpoint(static_cast<uint16_t>(0x2000 + i), "", 0, number, error);
    for (uint16_t i = 0; i < 10; ++i) {
      // Five single-byte watchpoints at $00F0-$00F4 and five at $B605-$B609, as i goes on from 5
      // in the second group.
      const uint16_t at = static_cast<uint16_t>(i < 5 ? 0x00F0 + i : 0xB600 + i);
      debugger.SetWatchpoint(at, at, true, true, number, error);
    }
    debugger.StepInstruction(kRun + static_cast<uint64_t>(round) * 3331);
    auto start = std::chrono::steady_clock::now();
    const zqdbg::StopInfo back = debugger.StepBack(kBack);
    worstBack = std::max(worstBack, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Here the distance back is fixed, so the landing place moves with the round: round 2 runs 2
    // 006 662 and must stand at 1 006 662.
    if (back.kind != zqdbg::StopKind::Back || target.Simulated().instructions != kRun - kBack + static_cast<uint64_t>(round) * 3331) {
      std::fprintf(stderr, "step back: %s\n", back.error.c_str());
      return 1;
    }
    // Goes forward again, so that the reverse continue starts with a long past behind it.
    debugger.StepInstruction(kBack);
    const uint64_t depth = debugger.HistoryDepth();
    start = std::chrono::steady_clock::now();
    const zqdbg::StopInfo reverse = debugger.ReverseContinue();
    worstReverse = std::max(worstReverse, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Refused is the expected outcome: any other kind means the search ended early and its time
    // does not cover the whole history. The depth, read before the search, shows that at least 1
    // 000 000 instructions lay behind.
    if (reverse.kind != zqdbg::StopKind::Refused || depth < kBack) {
      std::fprintf(stderr, "reverse continue found a stop the past does not hold\n");
      return 1;
    }
  }
  std::printf("zqsim debugger: step back 1000000 in %.2f ms at most, reverse continue over the whole history "
              "(at least 1000000 instructions, 100 breakpoints, 10 watchpoints) in %.2f ms at most (%d rounds; limit 200 ms)\n",
              worstBack, worstReverse, kDebuggerRounds);
  // Zero means that every check held; the measured times do not change the exit status.
  return 0;
}
