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
constexpr uint8_t kTmsk2 = 0x24, kTflg2 = 0x25, kPactl = 0x26;
constexpr uint8_t kOption = 0x39, kCoprst = 0x3A, kConfig = 0x3F;

// TMSK2 and TFLG2 bits.
constexpr uint8_t kTof = 0x80, kRtif = 0x40;
// SCCR2's interrupt enables.
constexpr uint8_t kTie = 0x80, kTcie = 0x40, kRie = 0x20, kIlie = 0x10;
// OPTION: IRQ edge-sensitive.
constexpr uint8_t kIrqe = 0x20;
// CONFIG: the COP watchdog off.
constexpr uint8_t kNocop = 0x04;
// PACTL: PA7 an output.
constexpr uint8_t kDdra7 = 0x80;

// The E cycles after reset in which TMSK2's prescale and OPTION's COP rate
// and IRQE may be written (once).
constexpr uint64_t kProtectedWindowCycles = 64;

/// Where an interrupt comes from, in the order of the vector table.
enum class Source : uint8_t {
  Sci, Overflow, Oc5, Oc4, Oc3, Oc2, Oc1, Ic3, Ic2, Ic1, Rti, Irq, Xirq, Swi, Illegal, Cop,
};
constexpr size_t kSourceCount = 16;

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
  bool waiting = false;   // WAI has stacked the registers and waits
  bool irqEdge = false;   // a falling edge on IRQ while it is edge-sensitive
  std::array<uint64_t, kSourceCount> taken{};
  // The interrupts being served, innermost last (for the waveform).
  std::array<Source, kServingCapacity> serving{};
  uint8_t depth = 0;
};

/// The signals of the waveform file.
enum class Signal : uint8_t { PortA, PortB, PortC, PortD, PortE, Irq, Xirq, TxdCharacter, RxdCharacter, Serving };

struct PinChange {
  uint64_t cycle = 0;
  Signal signal = Signal::PortA;
  uint8_t value = 0;
  uint32_t bitCycles = 0;  // for a character on TxD or RxD: the length of one bit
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

struct Ports {
  std::array<uint8_t, 5> driven{};  // the levels the outside drives onto ports A to E
  bool irq = true, xirq = true;     // the interrupt pins are pulled up
  std::array<uint8_t, 5> levels{};  // the pins' levels as last logged
};

}  // namespace zqsim
