#include "simulator/simulator.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <thread>

#include "common/hex_text.h"
#include "chip/bootstrap.h"
#include "chip/cpu.h"
#include "chip/interrupts.h"
#include "chip/memory_map.h"
#include "chip/opcodes.h"
#include "chip/probe.h"
#include "chip/sci.h"

namespace zqsim {
namespace {

void ReanchorClock(Simulation& sim) {
  sim.wallAnchor = std::chrono::steady_clock::now();
  sim.cycleAnchor = sim.chip.cycles;
}

// --realtime: simulated time may not run ahead of the wall clock. Sleeps on
// the line, so that characters still arrive while it waits.
void PaceToWallClock(Simulation& sim) {
  if (!sim.realtime) return;
  using namespace std::chrono;
  const auto simulated = microseconds((sim.chip.cycles - sim.cycleAnchor) * 1'000'000 / kEClockHz);
  const auto elapsed = duration_cast<microseconds>(steady_clock::now() - sim.wallAnchor);
  if (simulated <= elapsed + milliseconds(1)) return;
  const int ms = static_cast<int>(duration_cast<milliseconds>(simulated - elapsed).count());
  if (sim.hasLine) {
    sim.line->Wait(ms);
  } else {
    std::this_thread::sleep_for(milliseconds(ms));
  }
}

bool SignalPending(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void ReadLine(Simulation& sim) {
  Chip& chip = sim.chip;
  std::array<uint8_t, 256> buffer;
  for (;;) {
    const size_t room = std::min(buffer.size(), LineQueueSpace(chip));
    const size_t n = sim.line->Receive(buffer.data(), room);
    if (n == 0) return;
    const uint32_t baud = sim.line->Speed();
    for (size_t i = 0; i < n; ++i) QueueLineCharacter(chip, buffer[i], baud);
  }
}

// Nobody hears a character while the line is closed. A far end at another
// speed reads it garbled: from the program that is a fault; the bootstrap
// ROM's last echoes after the loader has moved on to the download speed are
// only lost.
void PassOn(Simulation& sim, uint8_t value, double rate) {
  if (!sim.hasLine) return sim.line->Send(value);
  if (!sim.line->FarEndOpen()) return;
  const uint32_t baud = sim.line->Speed();
  if (RatesMatch(rate, baud)) return sim.line->Send(value);
  if (!sim.chip.running) return;
  ReportFault(sim.chip, "character sent at " + std::to_string(std::lround(rate)) + " baud while the far end reads " +
                            std::to_string(baud) + " baud: garbled");
  sim.line->Send(GarbledCharacter(value));
}

void SendToLine(Simulation& sim) {
  std::array<uint8_t, 64> sent;
  const double rate = BaudRate(sim.chip.registers[kBaud]);
  for (size_t n; (n = TakeSentCharacters(sim.chip, sent.data(), sent.size())) > 0;)
    for (size_t i = 0; i < n; ++i) PassOn(sim, sent[i], rate);
}

// The loader closes the line at the end of its session; a close before the
// boot program has heard from it is the pause between the boot load and the
// download, which is no reset.
bool SessionOver(Simulation& sim) {
  const Chip& chip = sim.chip;
  // Asked at every look, so that a close seen now is not held against a later session.
  const bool closed = sim.line->ClosedSinceLastLook();
  if (!chip.running || sim.application) return false;
  if (chip.sci.receivedCount == 0 && chip.halt == Halt::None) return false;
  return closed;
}

void EndSession(Simulation& sim) {
  ++sim.sessions;
  if (sim.sessionEnded) sim.sessionEnded(sim, sim.sessionContext);
}

void BeginSession(Simulation& sim) {
  ResetChip(sim.chip);
  ReanchorClock(sim);
}

void ServeSci(Simulation& sim) {
  Chip& chip = sim.chip;
  AdvanceSci(chip);
  const bool wasRunning = chip.running;
  ServeBootstrap(chip);
  if (!wasRunning && chip.running) ++sim.bootLoads;
  // The ROM's echo may have started a character: the SCI knows when it ends.
  AdvanceSci(chip);
  UpdateInterrupts(chip);
  SendToLine(sim);
  if (sim.stimulus) ApplyStimulus(chip, *sim.stimulus);
}

void TakePinLog(Simulation& sim) {
  if (sim.vcd && sim.chip.pinLog.size > 0) sim.vcd->Take(sim.chip.pinLog);
}

// Without a line the run ends with the last characters still on their way
// out; the transmitter finishes them, as it would on the chip, within the
// time limit: a run of --time ends at that time, whatever is on the wire.
void FinishSending(Simulation& sim) {
  Chip& chip = sim.chip;
  while (chip.sci.shifting && chip.sci.shiftDoneAt <= sim.timeLimit) {
    chip.cycles = std::max(chip.cycles, chip.sci.shiftDoneAt);
    AdvanceSci(chip);
  }
  SendToLine(sim);
}

void TraceStep(Simulation& sim) {
  Chip& chip = sim.chip;
  const uint64_t before = chip.cycles;
  const uint16_t address = chip.cpu.pc;
  const Disassembly d = Disassemble(chip, address, sim.traceNames);
  std::string bytes;
  for (int i = 0; i < d.length; ++i) {
    if (i > 0) bytes += ' ';
    bytes += zq::HexText(PeekByte(chip, static_cast<uint16_t>(address + i)), 2);
  }
  chip.stopRequested = false;
  Step(chip);
  const std::string line = TraceLine(chip, before, address, bytes, d.text);
  std::fputs(line.c_str(), sim.trace);
}

// An interrupt taken shows in the trace as a line of its own.
void TraceInterrupt(Simulation& sim, uint64_t before) {
  const Chip& chip = sim.chip;
  const Interrupts& in = chip.interrupts;
  if (chip.cycles == before || in.depth == 0) return;
  const Source source = in.serving[in.depth - 1];
  const std::string line = TraceLine(chip, before, VectorAddress(chip, source), "--",
                                     std::string("interrupt ") + SourceName(source));
  std::fputs(line.c_str(), sim.trace);
}

uint64_t SliceEnd(const Simulation& sim) {
  uint64_t until = std::min({sim.chip.nextEvent, sim.nextLineCheck, sim.timeLimit});
  if (sim.stimulus) until = std::min(until, NextStimulusCycle(*sim.stimulus));
  return until;
}

// Runs instructions up to the next moment the SCI or the line needs attention.
void RunSlice(Simulation& sim) {
  Chip& chip = sim.chip;
  const uint64_t until = SliceEnd(sim);
  const uint64_t budget = sim.stepLimit - sim.steps;
  if (sim.trace) {
    chip.stopRequested = false;
    uint64_t done = 0;
    while (done < budget && chip.cycles < until && chip.cycles < chip.nextEvent && !chip.stopRequested) {
      if (chip.probe != nullptr && StopsBefore(chip)) break;
      const uint64_t before = chip.cycles;
      const bool waiting = chip.interrupts.waiting;
      if (ServeBeforeStep(chip, std::min(until, chip.nextEvent))) {
        if (!waiting || !chip.interrupts.waiting) TraceInterrupt(sim, before);
        continue;
      }
      TraceStep(sim);
      ++done;
    }
    sim.steps += done;
  } else {
    sim.steps += RunInstructions(chip, until, budget);
  }
}

enum class Waited { Again, Ended };

// Nothing can happen until the line brings something: sleep on it.
Waited WaitOnLine(Simulation& sim, RunEnd& end) {
  Chip& chip = sim.chip;
  if (!sim.hasLine) {
    end = chip.running && chip.halt == Halt::None ? RunEnd::WaitsForLine : RunEnd::Halted;
    return Waited::Ended;
  }
  const WaitResult r = sim.line->Wait(-1);
  ReanchorClock(sim);
  if (r == WaitResult::Signal) {
    end = RunEnd::Signal;
    return Waited::Ended;
  }
  // Looked at whatever woke the wait: the loader's next run may have opened the
  // line again already, and what it sends is for a reset chip.
  if (SessionOver(sim)) {
    EndSession(sim);
    if (sim.once) {
      end = RunEnd::SessionEnded;
      return Waited::Ended;
    }
    BeginSession(sim);
  }
  ReadLine(sim);
  return Waited::Again;
}

}  // namespace

static RunEnd RunLoop(Simulation& sim) {
  Chip& chip = sim.chip;
  ReanchorClock(sim);
  // An application without a line still looks for the end signals and
  // keeps to the wall clock (--realtime) as often as a line would be read.
  const bool looks = sim.hasLine || sim.realtime || sim.signalFd >= 0;
  sim.nextLineCheck = looks ? chip.cycles : UINT64_MAX;
  RunEnd end = RunEnd::Halted;
  for (;;) {
    TakePinLog(sim);
    if (chip.cycles >= sim.timeLimit) return RunEnd::TimeLimit;
    if (looks && chip.cycles >= sim.nextLineCheck) {
      sim.nextLineCheck = chip.cycles + kLineCheckCycles;
      if (sim.hasLine) {
        // Before the line is read: what came after a close is for the reset chip.
        if (SessionOver(sim)) {
          EndSession(sim);
          if (sim.once) return RunEnd::SessionEnded;
          BeginSession(sim);
          continue;
        }
        ReadLine(sim);
        if (sim.line->Interrupted()) return RunEnd::Signal;
      } else if (SignalPending(sim.signalFd)) {
        return RunEnd::Signal;
      }
      PaceToWallClock(sim);
    }
    ServeSci(sim);
    const bool executing = chip.running && chip.halt == Halt::None;
    if (!executing) {
      if (!sim.hasLine && chip.halt != Halt::None) return RunEnd::Halted;
      // Nothing runs: on to the SCI's next event, or sleep until the line brings one.
      if (chip.nextEvent != UINT64_MAX) {
        chip.cycles = std::max(chip.cycles, std::min({chip.nextEvent, sim.nextLineCheck, sim.timeLimit}));
        continue;
      }
      if (WaitOnLine(sim, end) == Waited::Ended) return end;
      continue;
    }
    if (chip.waitingForLine) {
      chip.waitingForLine = false;
      chip.lastPoll.valid = false;
      // The line check may have read a character since the poll: then it is on its way
      // to the chip, and a sleep on the line would wait for ever for the loader's next.
      if (!SciIdle(chip) || (chip.registers[kScsr] & kRdrf)) continue;
      if (WaitOnLine(sim, end) == Waited::Ended) return end;
      continue;
    }
    // A monitor's stop ends the run here, as the step limit does: after the
    // SCI's due events, so that every stop leaves the chip alike.
    if (chip.probe != nullptr && chip.probe->stopped) return RunEnd::Stopped;
    if (sim.steps >= sim.stepLimit) return RunEnd::StepLimit;
    RunSlice(sim);
    if (chip.halt != Halt::None && !sim.hasLine) return RunEnd::Halted;
  }
}

RunEnd RunPart(Simulation& sim) { return RunLoop(sim); }

void FinishRun(Simulation& sim) {
  if (!sim.hasLine) FinishSending(sim);
  TakePinLog(sim);
}

void BeginRun(Simulation& sim) {
  sim.chip.lineAttached = sim.hasLine;
  if (sim.stimulus) ApplyStimulus(sim.chip, *sim.stimulus);
}

RunEnd Run(Simulation& sim) {
  BeginRun(sim);
  const RunEnd end = RunLoop(sim);
  FinishRun(sim);
  return end;
}

std::string TraceLine(const Chip& chip, uint64_t cyclesBefore, uint16_t address, const std::string& bytes,
                      const std::string& disassembly) {
  const Registers& r = chip.cpu;
  char registers[64];
  std::snprintf(registers, sizeof registers, "A=%02X B=%02X X=%04X Y=%04X S=%04X C=%02X", r.a, r.b, r.x, r.y,
                r.sp, r.ccr);
  return std::to_string(cyclesBefore) + "  " + zq::HexText(address, 4) + "  " + bytes + "  " + disassembly +
         "  " + registers + "\n";
}

namespace {

std::string CountsText(const WriteCounts& counts, const char* verb) {
  if (counts.programmed == 0 && counts.erased == 0) return std::string("nothing ") + verb;
  std::string text = std::to_string(counts.programmed) + " bytes " + verb;
  if (counts.programmed + counts.erased > 0)
    text += " in " + Address(counts.lowest) + "-" + Address(counts.highest);
  if (counts.erased > 0) text += ", " + std::to_string(counts.erased) + " bytes erased";
  return text;
}

// "100.000 ms" or "2.500000 s": the simulated time to the E cycle.
std::string TimeText(uint64_t cycles) {
  char text[48];
  const double ms = static_cast<double>(cycles) * 1000.0 / kEClockHz;
  if (ms < 1000.0) {
    std::snprintf(text, sizeof text, "%.4f ms", ms);
  } else {
    std::snprintf(text, sizeof text, "%.7f s", ms / 1000.0);
  }
  return text;
}

std::string InterruptsText(const Chip& chip) {
  std::string text;
  for (size_t i = kSourceCount; i-- > 0;) {
    const uint64_t n = chip.interrupts.taken[i];
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(SourceName(static_cast<Source>(i))) + " " + std::to_string(n);
  }
  return text.empty() ? "none" : text;
}

std::string EndText(const Simulation& sim, RunEnd end) {
  const Chip& chip = sim.chip;
  switch (end) {
    case RunEnd::Halted:
      return std::string(HaltText(chip.halt)) + " at " + Address(chip.instructionPc);
    case RunEnd::StepLimit:
      return "stopped after " + std::to_string(sim.steps) + " instructions (--steps)";
    case RunEnd::WaitsForLine:
      return "the program waits at " + Address(chip.instructionPc) + " for a character, which no line brings";
    case RunEnd::SessionEnded:
      return "the loader closed the line after its session";
    case RunEnd::Signal:
      return "interrupted";
    case RunEnd::Stopped:
      return "stopped by the monitor at " + Address(chip.cpu.pc);
    case RunEnd::TimeLimit:
      return "stopped after " + TimeText(chip.cycles) + " of simulated time (--time)";
  }
  return "";
}

}  // namespace

std::string EndReport(const Simulation& sim, RunEnd end, const std::string& loaded) {
  const Chip& chip = sim.chip;
  std::string report;
  auto line = [&](const std::string& text) { report += "zqsim: " + text + "\n"; };
  line("loaded: " + loaded);
  line("internal EEPROM: " + CountsText(chip.eeprom.counts, "programmed"));
  line("external EEPROM: " + CountsText(chip.external.counts, "written"));
  for (size_t i = 0; i < chip.spiBus.count; ++i) {
    const SpiDevice& device = chip.spiBus.devices[i];
    if (device.kind == SpiDeviceKind::SerialEeprom)
      line(SpiDeviceName(chip, i) + ": " +
           (device.eeprom.programmed == 0 ? std::string("nothing written")
                                          : std::to_string(device.eeprom.programmed) + " bytes written"));
    if (device.kind == SpiDeviceKind::Script)
      line(SpiDeviceName(chip, i) + ": " + std::to_string(device.script.position) + " of its " +
           std::to_string(device.script.size) + " bytes used");
  }
  line(std::to_string(chip.instructions) + " instructions in " + std::to_string(chip.cycles) + " cycles");
  if (sim.application) {
    line("simulated time: " + TimeText(chip.cycles));
    line("interrupts taken: " + InterruptsText(chip));
  }
  line(EndText(sim, end));
  const FaultList& faults = chip.faults;
  if (faults.total == 0) {
    line("no faults");
    return report;
  }
  line(std::to_string(faults.total) + (faults.total == 1 ? " fault:" : " faults:"));
  for (size_t i = 0; i < faults.size; ++i) {
    const Fault& f = faults.entries[i];
    std::string text = "fault at cycle " + std::to_string(f.cycle) + ", PC " + Address(f.pc) + ": " + f.text;
    if (f.count > 1) text += " (" + std::to_string(f.count) + " times)";
    line(text);
  }
  if (faults.dropped > 0) line("and " + std::to_string(faults.dropped) + " more faults of other kinds");
  return report;
}

}  // namespace zqsim
