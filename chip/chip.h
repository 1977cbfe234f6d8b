#pragma once
// The simulated ZQ4729 in bootstrap mode: one record holds the whole chip
// (CPU registers, memory, EEPROMs, SCI, fault list, clock), so that tests and
// the fuzz target can run many chips in one process.
#include <array>
#include <cstdint>
#include <string>

#include "common/memory_map.h"
#include "chip/peripherals.h"
#include "chip/spi_devices.h"

namespace zqsim {

// E clock of the board: an 8 MHz crystal divided by four.
constexpr uint64_t kEClockHz = 2'000'000;
// 10 ms, the time EEPGM must be held for an erase or a programming step.
constexpr uint64_t kEepromProgramCycles = 20'000;
// The board's external EEPROM finishes a byte write within this time (5 ms,
// within the 10 ms its data sheet allows); data polling tells the program when.
constexpr uint64_t kExternalWriteCycles = 10'000;

constexpr uint16_t kRamSize = 0x100;
constexpr uint16_t kRegisterBase = 0x1000;
constexpr uint16_t kRegisterCount = 0x40;
constexpr uint16_t kInternalEepromBase = zq::kInternalEepromBase;
constexpr uint16_t kInternalEepromSize = zq::kInternalEepromSize;
constexpr uint16_t kBootRomBase = 0xBF40;
constexpr uint16_t kBootRomSize = 0xC0;
constexpr uint16_t kExternalEepromBase = zq::kExternalEepromBase;
constexpr uint32_t kExternalEepromSize = zq::kExternalEepromSize;

// Register offsets from kRegisterBase.
constexpr uint8_t kBaud = 0x2B;
constexpr uint8_t kSccr1 = 0x2C;
constexpr uint8_t kSccr2 = 0x2D;
constexpr uint8_t kScsr = 0x2E;
constexpr uint8_t kScdr = 0x2F;
constexpr uint8_t kBprot = 0x35;
constexpr uint8_t kPprog = 0x3B;
constexpr uint8_t kHprio = 0x3C;

// Condition code bits.
constexpr uint8_t kFlagS = 0x80, kFlagX = 0x40, kFlagH = 0x20, kFlagI = 0x10;
constexpr uint8_t kFlagN = 0x08, kFlagZ = 0x04, kFlagV = 0x02, kFlagC = 0x01;

// SCSR bits.
constexpr uint8_t kTdre = 0x80, kTc = 0x40, kRdrf = 0x20, kIdle = 0x10;
constexpr uint8_t kOr = 0x08, kNf = 0x04, kFe = 0x02;
// SCCR2 bits.
constexpr uint8_t kTe = 0x08, kRe = 0x04;
// PPROG bits.
constexpr uint8_t kByte = 0x10, kRow = 0x08, kErase = 0x04, kEelat = 0x02, kEepgm = 0x01;
// HPRIO bits.
constexpr uint8_t kRboot = 0x80, kSmod = 0x40, kMda = 0x20, kIrv = 0x10, kPsel = 0x0F;
// HPRIO after reset in bootstrap mode: RBOOT, SMOD, PSEL = 0110 (IRQ on top).
constexpr uint8_t kHprioBootstrap = 0xC6;

struct Registers {
  uint8_t a = 0, b = 0;
  uint16_t x = 0, y = 0, sp = 0, pc = 0;
  uint8_t ccr = kFlagS | kFlagX | kFlagI;
  bool operator==(const Registers&) const = default;
};

/// Why the CPU stopped running instructions.
enum class Halt : uint8_t {
  None,
  IllegalOpcode,  // a fault
  TestOpcode,     // a fault: the TEST opcode works only in test mode
  NoMemory,       // a fault: the program ran where there is no memory
  Stop,           // STOP with S clear: the clocks stop
  Wai,            // WAI: waits for an interrupt that never comes
};

constexpr size_t kFaultCapacity = 64;

struct Fault {
  uint64_t cycle = 0;
  uint16_t pc = 0;
  uint32_t count = 0;  // the same text again raises the count instead of taking a row
  std::string text;
};

/// The faults of a run; a fault beyond the capacity is counted, not stored.
struct FaultList {
  std::array<Fault, kFaultCapacity> entries;
  size_t size = 0;
  uint64_t total = 0;
  uint64_t dropped = 0;
};

/// What was done to one EEPROM, for the end report.
struct WriteCounts {
  uint64_t programmed = 0;  // bytes programmed (internal) or written (external)
  uint64_t erased = 0;      // bytes erased (internal only)
  uint16_t lowest = 0xFFFF, highest = 0;
};

struct InternalEeprom {
  std::array<uint8_t, kInternalEepromSize> bytes;
  bool latched = false;  // a byte was written while EELAT was set
  uint16_t latchAddress = 0;
  uint8_t latchData = 0;
  uint64_t programStart = 0;  // cycle at which EEPGM was set
  WriteCounts counts;
  InternalEeprom() { bytes.fill(0xFF); }
};

struct ExternalEeprom {
  std::array<uint8_t, kExternalEepromSize> bytes;
  uint64_t busyUntil = 0;  // end of the write cycle in progress
  uint8_t lastWritten = 0;
  WriteCounts counts;
  ExternalEeprom() { bytes.fill(0xFF); }
};

constexpr size_t kLineQueueSize = 4096;

/// A character read from the line, with the line's speed when it was read.
struct LineCharacter {
  uint8_t value = 0;
  uint32_t baud = 0;
  uint64_t readAt = 0;
  bool afterReopen = false;  // the far end changed its speed before it
  bool followsBaud = false;  // from the input file: sent at the rate BAUD sets
};

struct Sci {
  // Characters from the line that have not yet reached the receiver.
  std::array<LineCharacter, kLineQueueSize> queue;
  size_t queueHead = 0, queueSize = 0;
  bool receiving = false;  // queue front is on the wire
  uint64_t receiveDoneAt = 0;
  uint64_t receiveStartedAt = 0;
  uint64_t lineFreeAt = 0;  // when the far end may start its next character
  uint32_t lastBaud = 0;    // speed of the last character read from the line
  uint8_t receiveData = 0;

  bool shifting = false;  // a character is leaving the transmitter
  uint64_t shiftDoneAt = 0;
  uint8_t shiftData = 0;
  bool bufferFull = false;  // a second character waits behind it
  uint8_t bufferData = 0;

  // Characters whose stop bit has gone out, for the line to send.
  std::array<uint8_t, kLineQueueSize> sent;
  size_t sentSize = 0;
  uint64_t receivedCount = 0;  // characters the receiver took since the boot load
  uint64_t idleAt = 0;         // an application's receiver sees the line idle then (0: not due)
};

enum class BootState : uint8_t { WaitingForStart, Loading, WaitingForLastEcho, Done };

struct Bootstrap {
  BootState state = BootState::WaitingForStart;
  uint16_t loaded = 0;
};

/// Snapshot of the CPU at a read of SCSR, to see a loop that does nothing but wait.
struct WaitSnapshot {
  bool valid = false;
  Registers registers;
  uint16_t instructionPc = 0;
  uint64_t stores = 0;
  bool operator==(const WaitSnapshot&) const = default;
};

struct Probe;

constexpr size_t kCallCapacity = 64;
// Bytes an interrupt's entry pushes: PC, Y, X, A, B, CCR.
constexpr uint16_t kInterruptFrameBytes = 9;

/// A subroutine call (JSR, BSR) or an interrupt entry under way, as the CPU
/// pushed it: the frame lives while SP stays at or below `sp`.
struct CallFrame {
  uint16_t sp = 0;      // SP after the push: the return address lies just above
  uint16_t site = 0;    // the call instruction, or the interrupted one
  uint16_t entry = 0;   // where it went
  bool interrupt = false;
  uint8_t source = 0;   // an interrupt's source (chip/interrupts.h's Source)
};

/// The calls under way, innermost last; frames whose SP has been given back
/// are dropped at the next call. More than the capacity forgets the outermost.
struct CallStack {
  std::array<CallFrame, kCallCapacity> frames{};
  size_t size = 0;
};

/// A page of the map whose reads are not plain bytes (see Chip::plainPages).
constexpr int32_t kNotPlain = INT32_MIN;
/// A page whose instructions the probe looks at before they run (Chip::fetchPages).
constexpr int32_t kLookedPage = INT32_MIN + 1;
constexpr std::array<int32_t, 256> kNoPlainPages = [] {
  std::array<int32_t, 256> pages{};
  pages.fill(kNotPlain);
  return pages;
}();

struct Chip {
  Registers cpu;
  std::array<uint8_t, kRamSize> ram{};
  std::array<uint8_t, kRegisterCount> registers{};
  InternalEeprom eeprom;
  ExternalEeprom external;
  Sci sci;
  Bootstrap boot;
  FaultList faults;

  uint64_t cycles = 0;
  uint64_t instructions = 0;
  uint64_t stores = 0;          // writes to memory, for the wait-loop check
  uint16_t instructionPc = 0;   // address of the instruction being executed
  bool running = false;         // the CPU executes (after the boot load)
  bool expanded = false;        // MDA set: the external bus works
  Halt halt = Halt::None;
  bool stopRequested = false;   // leave the instruction loop after this instruction
  bool waitingForLine = false;  // the program polls SCSR and nothing can change
  WaitSnapshot lastPoll;
  uint64_t nextEvent = 0;       // earliest cycle at which the SCI needs attention

  // The monitor's breakpoints and watchpoints, looked at before every
  // instruction while set; nullptr costs one predictable branch.
  Probe* probe = nullptr;
  // While probe is set, the addresses whose instruction it looks at first:
  // 1024 words of bits (its breakpoints, or all while it steps).
  const uint64_t* looks = nullptr;
  // Accesses below this address go straight to RAM; the debugger lowers it to
  // the first watched RAM address, so that the accesses above pass by NoteAccess.
  uint16_t directRamEnd = kRamSize;
  // For each 256-byte page whose reads are plain bytes without side effects
  // (RAM and the EEPROMs when readable, no watchpoint on it), where its bytes
  // lie: the byte of `address` is at that offset plus `address` from the start
  // of this record (an offset, not a pointer, so that a copy stays right).
  // kNotPlain sends the read through the memory map; MapPlainPages keeps it.
  std::array<int32_t, 256> plainPages = kNoPlainPages;
  // plainPages for the opcode fetch of a run under a probe, with kLookedPage
  // where the probe looks at an instruction (a page with a breakpoint; all
  // while it steps), so that the look costs nothing on the other pages.
  std::array<int32_t, 256> fetchPages = kNoPlainPages;
  // An application program's chip (--run): its own illegal opcode trap.
  bool application = false;
  uint8_t config = 0x0D;        // the CONFIG cell read at reset
  bool stimulusLeft = false;    // the pins file or the input file has more to come
  bool lineAttached = false;    // a pseudo-terminal can bring characters
  uint64_t timerEvent = UINT64_MAX;  // earliest cycle at which the timer or COP acts
  Timer timer;
  Ports ports;
  Interrupts interrupts;
  Watchdog cop;
  Adc adc;
  Spi spi;
  PulseAccumulator pa;
  SpiBus spiBus;
  PinLog pinLog;
  CallStack calls;
};

/// Records a fault at the current instruction; the same text is counted once.
void ReportFault(Chip& chip, std::string text);

/// A call just pushed `pushed` bytes and went to the PC: a new frame
/// (`source` is an interrupt's, −1 for JSR and BSR).
void NoteCall(Chip& chip, uint16_t site, uint16_t pushed, int source);

/// How many frames of chip.calls are still under way at the current SP.
size_t LiveCalls(const Chip& chip);

/// The chip after reset in bootstrap mode; the EEPROM contents are kept.
void ResetChip(Chip& chip);

/// "$hhhh".
std::string Address(uint16_t value);
/// "$" and the last `digits` hexadecimal digits of `value`.
std::string HexByteText(uint16_t value, int digits);

}  // namespace zqsim
