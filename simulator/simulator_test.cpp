// The run of the chip: sessions over a line, the wait on the line, the trace
// line format and the end report.
#include "simulator/simulator.h"

#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "chip/bootstrap.h"
#include "chip/cpu.h"
#include "chip/sci.h"
#include "simulator/test_support.h"

namespace zqsim {
namespace {

using testing::BootLoadOf;
using testing::kEchoPlusOne;

// A line that hands over its chunks one at a time, each at its own speed,
// and closes where the script says and when the chunks are used up.
class ScriptedLine : public Line {
 public:
  void Add(uint32_t baud, std::vector<uint8_t> bytes) { chunks_.push_back({baud, std::move(bytes)}); }
  void Close() { chunks_.push_back({0, {}}); }
  uint32_t Speed() override { return baud_; }
  size_t Receive(uint8_t* out, size_t capacity) override {
    if (chunks_.empty() || !ready_) return 0;
    Chunk& c = chunks_.front();
    baud_ = c.baud;
    const size_t n = std::min(capacity, c.bytes.size());
    std::copy_n(c.bytes.begin(), n, out);
    c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
    if (c.bytes.empty()) {
      chunks_.pop_front();
      ready_ = false;  // the next chunk comes at the next wait
    }
    return n;
  }
  void Send(uint8_t value) override { sent.push_back(value); }
  bool FarEndOpen() override { return !closed_; }
  WaitResult Wait(int) override {
    ++waits;
    if (chunks_.empty()) {
      closed_ = true;
      return WaitResult::Closed;
    }
    if (chunks_.front().baud == 0) {
      chunks_.pop_front();
      closed_ = true;
      return WaitResult::Closed;
    }
    closed_ = false;
    ready_ = true;
    return WaitResult::Input;
  }
  std::vector<uint8_t> sent;
  int waits = 0;

 private:
  struct Chunk { uint32_t baud; std::vector<uint8_t> bytes; };
  std::deque<Chunk> chunks_;
  uint32_t baud_ = 1200;
  bool ready_ = false;
  bool closed_ = false;
};

std::unique_ptr<Simulation> SimulationOn(Line& line) {
  auto sim = std::make_unique<Simulation>();
  ResetChip(sim->chip);
  sim->line = &line;
  sim->hasLine = true;
  sim->once = true;
  return sim;
}

TEST(Run, ASessionOverTheLine) {
  ScriptedLine line;
  line.Add(1200, BootLoadOf(kEchoPlusOne));
  line.Add(9600, {'A'});
  line.Add(9600, {'H', 'A', 'L'});
  auto sim = SimulationOn(line);
  EXPECT_EQ(zqsim::Run(*sim), RunEnd::SessionEnded);
  EXPECT_EQ(sim->chip.faults.total, 0u) << sim->chip.faults.entries[0].text;
  ASSERT_EQ(line.sent.size(), 256u + 4u);
  const std::vector<uint8_t> load = BootLoadOf(kEchoPlusOne);
  EXPECT_TRUE(std::equal(line.sent.begin(), line.sent.begin() + 256, load.begin() + 1));
  EXPECT_EQ(std::string(line.sent.begin() + 256, line.sent.end()), "BIBM");
  EXPECT_EQ(sim->bootLoads, 1);
  EXPECT_EQ(sim->sessions, 1);
}

// A character that the line check reads just after the program's last quiet poll of
// SCSR is on its way to the chip: zqsim must not then sleep on the line, where nothing
// more comes until the chip has answered it.
class LateCharacterLine : public Line {
 public:
  explicit LateCharacterLine(const Chip& chip) : chip_(chip) {}
  uint32_t Speed() override { return 9600; }
  size_t Receive(uint8_t* out, size_t capacity) override {
    if (delivered_ || capacity == 0 || !chip_.waitingForLine) return 0;
    delivered_ = true;
    out[0] = 'A';
    return 1;
  }
  void Send(uint8_t value) override { sent.push_back(value); }
  bool FarEndOpen() override { return sent.empty(); }
  WaitResult Wait(int) override {
    if (delivered_ && !(SciIdle(chip_) && !(chip_.registers[kScsr] & kRdrf))) ++waitsWithACharacterOnItsWay;
    return sent.empty() ? WaitResult::Timeout : WaitResult::Closed;
  }
  std::vector<uint8_t> sent;
  int waitsWithACharacterOnItsWay = 0;

 private:
  const Chip& chip_;
  bool delivered_ = false;
};

TEST(Run, NoSleepOnTheLineWhileACharacterIsOnItsWay) {
  auto sim = std::make_unique<Simulation>();
  ResetChip(sim->chip);
  std::string message;
  std::vector<uint8_t> image = BootLoadOf(kEchoPlusOne);
  ASSERT_TRUE(LoadBootImage(sim->chip, image, message)) << message;
  LateCharacterLine line(sim->chip);
  sim->line = &line;
  sim->hasLine = true;
  sim->once = true;
  EXPECT_EQ(zqsim::Run(*sim), RunEnd::SessionEnded);
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "B");
  EXPECT_EQ(line.waitsWithACharacterOnItsWay, 0);
}

TEST(Run, TheChipIsResetBetweenSessions) {
  ScriptedLine line;
  for (int session = 0; session < 2; ++session) {
    line.Add(1200, BootLoadOf(kEchoPlusOne));
    line.Add(9600, {'0'});
    line.Close();
  }
  auto sim = SimulationOn(line);
  sim->once = false;
  sim->chip.eeprom.bytes[7] = 0x12;
  // The script ends after two sessions: the second one's end stops the run.
  struct Count {
    static void AfterTwo(Simulation& s, void* count) {
      if (++*static_cast<int*>(count) == 2) s.once = true;
    }
  };
  int ended = 0;
  sim->sessionEnded = Count::AfterTwo;
  sim->sessionContext = &ended;
  EXPECT_EQ(zqsim::Run(*sim), RunEnd::SessionEnded);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(sim->bootLoads, 2);
  EXPECT_EQ(std::count(line.sent.begin(), line.sent.end(), '1'), 2);
  EXPECT_EQ(sim->chip.eeprom.bytes[7], 0x12);
  EXPECT_EQ(sim->chip.faults.total, 0u);
}

TEST(Run, AReplyAtAnotherSpeedThanTheFarEndsIsGarbledAndAFault) {
  // Takes a character at 1200 baud, then answers it at 9600.
  const std::vector<uint8_t> program = {
      0xCE, 0x10, 0x00,        // LDX #$1000
      0x1F, 0x2E, 0x20, 0xFC,  // BRCLR SCSR,X,#RDRF,*
      0xA6, 0x2F,              // LDAA SCDR,X
      0xC6, 0x30, 0xE7, 0x2B,  // LDAB #$30; STAB BAUD,X
      0xA7, 0x2F,              // STAA SCDR,X
      0x1F, 0x2E, 0x20, 0xFC,  // BRCLR SCSR,X,#RDRF,*
  };
  ScriptedLine line;
  line.Add(1200, BootLoadOf(program));
  line.Add(1200, {'Q'});
  auto sim = SimulationOn(line);
  EXPECT_EQ(zqsim::Run(*sim), RunEnd::SessionEnded);
  ASSERT_EQ(line.sent.size(), 257u);
  EXPECT_EQ(line.sent.back(), GarbledCharacter('Q'));
  ASSERT_EQ(sim->chip.faults.size, 1u);
  EXPECT_EQ(sim->chip.faults.entries[0].text, "character sent at 9615 baud while the far end reads 1200 baud: garbled");
}

TEST(Run, AWaitingProgramIsSeenAndSleepsOnTheLine) {
  auto chip = testing::ChipWith({});
  std::copy(kEchoPlusOne.begin(), kEchoPlusOne.end(), chip->ram.begin());
  RunInstructions(*chip, UINT64_MAX, 1000);
  EXPECT_TRUE(chip->waitingForLine);
  EXPECT_LT(chip->instructions, 20u);
}

TEST(Run, WithoutALineTheProgramsOutputGoesOut) {
  // Sends "HI" at 9600 baud, then polls for a character that never comes.
  const std::vector<uint8_t> code = {
      0x86, 0x30, 0xB7, 0x10, 0x2B,  // LDAA #$30; STAA BAUD
      0x86, 'H', 0xB7, 0x10, 0x2F,   // LDAA #'H'; STAA SCDR
      0xF6, 0x10, 0x2E, 0x2A, 0xFB,  // wait for TDRE: LDAB SCSR; BPL
      0x86, 'I', 0xB7, 0x10, 0x2F,   // LDAA #'I'; STAA SCDR
      0xCE, 0x10, 0x00,              // LDX #$1000
      0x1F, 0x2E, 0x20, 0xFC,        // BRCLR SCSR,X,#$20,* (waits for a character)
  };
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  NoLine line(out);
  Simulation sim;
  ResetChip(sim.chip);
  std::copy(code.begin(), code.end(), sim.chip.ram.begin());
  StartProgram(sim.chip, 0);
  sim.line = &line;
  sim.stepLimit = 1'000'000;
  EXPECT_EQ(zqsim::Run(sim), RunEnd::WaitsForLine);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "HI");
  std::free(buffer);
  EXPECT_LT(sim.steps, 2000u);
  EXPECT_NE(EndReport(sim, RunEnd::WaitsForLine, "test")
                .find("zqsim: the program waits at $0017 for a character, which no line brings\n"),
            std::string::npos);
}

TEST(Trace, OneLinePerInstructionInTheFixedFormat) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* trace = open_memstream(&buffer, &size);
  NoLine line(stdout);
  Simulation sim;
  ResetChip(sim.chip);
  const std::vector<uint8_t> code = {0x86, 0x30, 0x18, 0xCE, 0x12, 0x34, 0x12, 0x40, 0x01, 0xFC, 0xCF};
  std::copy(code.begin(), code.end(), sim.chip.ram.begin());
  StartProgram(sim.chip, 0);
  sim.chip.ram[0x40] = 0x01;
  sim.line = &line;
  sim.trace = trace;
  sim.stepLimit = 4;
  EXPECT_EQ(zqsim::Run(sim), RunEnd::StepLimit);
  std::fclose(trace);
  EXPECT_EQ(std::string(buffer, size),
            "0  0000  86 30  LDAA #$30  A=30 B=00 X=0000 Y=0000 S=00FF C=D0\n"
            "2  0002  18 CE 12 34  LDY #$1234  A=30 B=00 X=0000 Y=1234 S=00FF C=D0\n"
            "6  0006  12 40 01 FC  BRSET $40,#$01,$0006  A=30 B=00 X=0000 Y=1234 S=00FF C=D0\n"
            "12  0006  12 40 01 FC  BRSET $40,#$01,$0006  A=30 B=00 X=0000 Y=1234 S=00FF C=D0\n");
  std::free(buffer);
}

TEST(Report, WhatWasDoneAndEveryFault) {
  NoLine line(stdout);
  Simulation sim;
  ResetChip(sim.chip);
  sim.line = &line;
  sim.chip.eeprom.counts = {3, 1, 0xB600, 0xB602};
  sim.chip.cycles = 1000;
  sim.chip.instructionPc = 0x0012;
  ReportFault(sim.chip, "overrun: a character arrived before the last one was read");
  ReportFault(sim.chip, "overrun: a character arrived before the last one was read");
  sim.chip.halt = Halt::IllegalOpcode;
  sim.chip.cpu.pc = 0x0012;
  EXPECT_EQ(EndReport(sim, RunEnd::Halted, "boot image X.BOO, 256 bytes loaded at $0000"),
            "zqsim: loaded: boot image X.BOO, 256 bytes loaded at $0000\n"
            "zqsim: internal EEPROM: 3 bytes programmed in $B600-$B602, 1 bytes erased\n"
            "zqsim: external EEPROM: nothing written\n"
            "zqsim: 0 instructions in 1000 cycles\n"
            "zqsim: halted on an illegal opcode at $0012\n"
            "zqsim: 2 faults:\n"
            "zqsim: fault at cycle 1000, PC $0012: overrun: a character arrived before the last one was read "
            "(2 times)\n");
}

}  // namespace
}  // namespace zqsim
