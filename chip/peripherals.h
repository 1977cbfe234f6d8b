#pragma once
// The units an application program uses beyond what the boot program needs:
// the timer, the parallel ports, the interrupt logic and the COP watchdog,
// and the log of pin changes that the waveform file is written from. Plain
// records with fixed capacities, held in the Chip record, so that a copy of
// the chip is a complete snapshot.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zqsim {

// Register offsets from kRegisterBase.
constexpr uint8_t kPorta = 0x00, kPortc = 0x03, kPortb = 0x04, kDdrc = 0x07;
constexpr uint8_t kPortd = 0x08, kDdrd = 0x09, kPorte = 0x0A;
constexpr uint8_t kCforc = 0x0B, kOc1m = 0x0C, kOc1d = 0x0D, kTcnt = 0x0E;
constexpr uint8_t kTic1 = 0x10, kToc1 = 0x16;
constexpr uint8_t kTctl1 = 0x20, kTctl2 = 0x21, kTmsk1 = 0x22, kTflg1 = 0x23;
constexpr uint8_t kTmsk2 = 0x24, kTflg2 = 0x25, kPactl = 0x26, kPacnt = 0x27;
constexpr uint8_t kSpcr = 0x28, kSpsr = 0x29, kSpdr = 0x2A;
constexpr uint8_t kAdctl = 0x30, kAdr1 = 0x31;
constexpr uint8_t kOption = 0x39, kCoprst = 0x3A, kConfig = 0x3F;

// TMSK2 and TFLG2 bits.
constexpr uint8_t kTof = 0x80, kRtif = 0x40, kPaovf = 0x20, kPaif = 0x10;
// PACTL: the pulse accumulator.
constexpr uint8_t kPaen = 0x40, kPamod = 0x20, kPedge = 0x10;
// SPCR and SPSR bits.
constexpr uint8_t kSpie = 0x80, kSpe = 0x40, kDwom = 0x20, kMstr = 0x10, kCpol = 0x08, kCpha = 0x04;
constexpr uint8_t kSpif = 0x80, kWcol = 0x40, kModf = 0x10;
// ADCTL bits.
constexpr uint8_t kCcf = 0x80, kScan = 0x20, kMult = 0x10;
// SCCR2's interrupt enables.
constexpr uint8_t kTie = 0x80, kTcie = 0x40, kRie = 0x20, kIlie = 0x10;
// OPTION: A/D power-up, IRQ edge-sensitive, the delay after STOP, the clock monitor.
constexpr uint8_t kAdpu = 0x80, kIrqe = 0x20, kDly = 0x10, kCme = 0x08;
// CONFIG: the COP watchdog off.
constexpr uint8_t kNocop = 0x04;
// PACTL: PA7 an output.
constexpr uint8_t kDdra7 = 0x80;

// The E cycles after reset in which TMSK2's prescale and OPTION's COP rate
// and IRQE may be written (once).
constexpr uint64_t kProtectedWindowCycles = 64;

/// Where an interrupt comes from, in the order of the vector table.
enum class Source : uint8_t {
  Sci, Spi, PaInput, PaOverflow, Overflow, Oc5, Oc4, Oc3, Oc2, Oc1, Ic3, Ic2, Ic1, Rti, Irq, Xirq, Swi, Illegal,
  Cop, ClockMonitor, Reset,
};
constexpr size_t kSourceCount = 21;

struct Timer {
  uint64_t baseCycle = 0;  // TCNT held baseCount at baseCycle
  uint16_t baseCount = 0;
  uint8_t prescaleShift = 0;  // the prescale is 1 << prescaleShift
  std::array<uint64_t, 5> nextCompare{};  // cycle of each output compare's next match
  uint64_t nextOverflow = 0;
  uint64_t nextRti = 0;
  uint64_t resetCycle = 0;  // the protected registers' window counts from here
  bool prescaleWritten = false;
};

struct Watchdog {
  bool enabled = false;
  bool armed = false;        // $55 was written; $AA restarts the period
  uint64_t deadline = UINT64_MAX;
  uint64_t resets = 0;
  bool optionWritten = false;
};

constexpr size_t kServingCapacity = 32;

struct Interrupts {
  bool asserted = false;  // a source's flag and enable are set, or a pin is low
  bool waiting = false;   // WAI has stacked the registers and waits, or STOP holds the clocks
  bool stopped = false;   // STOP with S clear: the clocks stand since stoppedAt
  bool held = false;      // RESET is low: nothing runs until it rises
  uint64_t stoppedAt = 0;
  uint64_t stops = 0;     // STOPs that stopped the clocks
  bool irqEdge = false;   // a falling edge on IRQ while it is edge-sensitive
  std::array<uint64_t, kSourceCount> taken{};
  // The interrupts being served, innermost last (for the waveform).
  std::array<Source, kServingCapacity> serving{};
  uint8_t depth = 0;
};

/// The signals of the waveform file.
enum class Signal : uint8_t {
  PortA, PortB, PortC, PortD, PortE, Irq, Xirq, TxdCharacter, RxdCharacter, Serving,
  SpiTransfer,    // value: the byte on MOSI, extra: the byte on MISO, mode: CPOL and CPHA as in SPCR
  ShiftOutputs,   // value: a shift register's outputs, extra: the device's index
  Analog,         // extra: the channel; the level is the channel's input from `cycle` on
  ClocksStopped,  // STOP stopped the clocks at `cycle`: an SPI transfer under way stands
  ClocksStarted,  // the clocks start again at `cycle` (the wake, before the start-up delay)
};

struct PinChange {
  uint64_t cycle = 0;
  Signal signal = Signal::PortA;
  uint8_t value = 0;
  uint8_t extra = 0;
  uint8_t mode = 0;
  uint32_t bitCycles = 0;  // for a character on TxD or RxD: the length of one bit; for SPI, of one SCK period
};

constexpr size_t kPinLogCapacity = 512;
// The run loop empties the log when this much of it is used.
constexpr size_t kPinLogHighWater = kPinLogCapacity - 64;

struct PinLog {
  bool enabled = false;
  std::array<PinChange, kPinLogCapacity> entries{};
  size_t size = 0;
  uint64_t dropped = 0;
};

/// The level on one analog input (PE0-PE7) over time: `fromMicrovolts` up
/// to `fromCycle`, then a straight line to `toMicrovolts` at `toCycle`, and
/// that level after it (a plain level has both ends equal).
struct AnalogInput {
  uint64_t fromCycle = 0, toCycle = 0;
  int32_t fromMicrovolts = 0, toMicrovolts = 0;
  bool operator==(const AnalogInput&) const = default;
};

/// The A/D converter: a sequence of four conversions of 32 cycles each from
/// `sequenceStart`; the results are brought up to date when they are read.
struct Adc {
  std::array<AnalogInput, 8> inputs{};
  bool running = false;      // converting (for ever with SCAN)
  uint64_t sequenceStart = 0;
  uint64_t converted = 0;    // conversions of this sequence in ADR1-ADR4
  uint64_t heldIndex = UINT64_MAX;  // the conversion under way whose sample was taken before an input changed
  uint8_t heldResult = 0;
  uint64_t poweredAt = 0;    // the cycle ADPU was set
  uint64_t nextCrossing = UINT64_MAX;  // a ramp crosses 2.5 V: port E's digital level changes
};

/// The serial peripheral interface as master or slave.
struct Spi {
  bool transferring = false;
  uint64_t doneAt = UINT64_MAX;  // SPIF is set then
  uint8_t incoming = 0;          // the byte MISO brings in the transfer running
  uint8_t received = 0;          // SPDR's read value
  uint8_t slaveOut = 0;          // what a slave shifts out at the master's next transfer
  uint8_t seen = 0;              // SPSR's flags as the last read of SPSR saw them
  bool lastMosiBit = false;      // MOSI keeps the last bit sent
};

/// The pulse accumulator: PACNT counts PAI's edges, or E/64 while the gate is open.
struct PulseAccumulator {
  bool level = false;            // PAI's level as last seen
  bool counting = false;         // gated mode with the gate open
  uint64_t baseCycle = 0;        // PACNT held the register's value at baseCycle
  uint64_t nextOverflow = UINT64_MAX;  // gated counting wraps PACNT then
};

struct Ports {
  std::array<uint8_t, 5> driven{};  // the levels the outside drives onto ports A to E
  bool irq = true, xirq = true;     // the interrupt pins are pulled up
  bool reset = true;                // RESET low holds the chip in reset
  std::array<uint8_t, 5> levels{};  // the pins' levels as last logged
};

}  // namespace zqsim
