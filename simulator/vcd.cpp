#include "simulator/vcd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/version.h"
#include "chip/adc.h"
#include "chip/ports.h"

namespace zqsim {
namespace {

constexpr uint64_t kNsPerCycle = 1'000'000'000 / kEClockHz;

// Identifier codes: the 40 pins from '!', then the five ports, TxD, RxD,
// IRQ, XIRQ and the interrupt.
constexpr char PinId(int pin) { return static_cast<char>('!' + pin); }
constexpr char PortId(int port) { return static_cast<char>('!' + 40 + port); }
constexpr char kTxdId = '!' + 45, kRxdId = '!' + 46, kIrqId = '!' + 47, kXirqId = '!' + 48, kServingId = '!' + 49;
constexpr const char* kPortNames[5] = {"PORTA", "PORTB", "PORTC", "PORTD", "PORTE"};
// Then each shift register's outputs as a vector and eight wires, and the
// eight analog inputs: the codes up to '~'.
constexpr char ShiftId(size_t device, int bit) { return static_cast<char>('!' + 50 + 9 * device + 1 + bit); }
constexpr char ShiftVectorId(size_t device) { return static_cast<char>('!' + 50 + 9 * device); }
constexpr char AnalogId(int channel) { return static_cast<char>('!' + 86 + channel); }
static_assert(AnalogId(7) == '~');
// The SPI's pins on port D.
constexpr int kMisoPin = 26, kMosiPin = 27, kSckPin = 28, kSsPin = 29;
// A ramp is drawn as this many steps, so that it looks like one also where
// the viewer does not join the points.
constexpr uint64_t kRampSteps = 32;

// The eight binary digits of every byte, highest first, for the vectors.
constexpr std::array<std::array<char, 8>, 256> kBinary = [] {
  std::array<std::array<char, 8>, 256> table{};
  for (int value = 0; value < 256; ++value)
    for (int bit = 0; bit < 8; ++bit) table[value][bit] = (value >> (7 - bit) & 1) ? '1' : '0';
  return table;
}();

}  // namespace

VcdWriter::~VcdWriter() {
  if (file_) std::fclose(file_);
}

bool VcdWriter::Open(const std::string& path, const Chip& chip, std::string& error) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string header = "$version ";
  header += zq::VersionLine("zqsim");
  header += " $end\n$timescale 1ns $end\n$scope module zq4729 $end\n";
  auto var = [&](int width, char id, const std::string& name) {
    char text[64];
    std::snprintf(text, sizeof text, "$var wire %d %c %s%s $end\n", width, id, name.c_str(), width > 1 ? " [7:0]" : "");
    header += text;
  };
  for (int pin = 0; pin < 40; ++pin) var(1, PinId(pin), PinName(pin));
  for (int port = 0; port < 5; ++port) var(8, PortId(port), kPortNames[port]);
  var(1, kTxdId, "TxD");
  var(1, kRxdId, "RxD");
  var(1, kIrqId, "IRQ");
  var(1, kXirqId, "XIRQ");
  var(8, kServingId, "interrupt");
  // The SPI's names for port D's pins.
  var(1, PinId(kMosiPin), "MOSI");
  var(1, PinId(kMisoPin), "MISO");
  var(1, PinId(kSckPin), "SCK");
  var(1, PinId(kSsPin), "nSS");
  for (size_t d = 0; d < chip.spiBus.count; ++d) {
    if (chip.spiBus.devices[d].kind != SpiDeviceKind::ShiftRegister) continue;
    const std::string name = "SR" + std::to_string(d + 1);
    var(8, ShiftVectorId(d), name);
    for (int bit = 0; bit < 8; ++bit) var(1, ShiftId(d, bit), name + "_Q" + std::to_string(bit));
  }
  for (int channel = 0; channel < 8; ++channel) {
    char text[64];
    std::snprintf(text, sizeof text, "$var real 64 %c PE%d_V $end\n", AnalogId(channel), channel);
    header += text;
  }
  header += "$upscope $end\n$enddefinitions $end\n";
  chip_ = &chip;
  lastNs_ = chip.cycles * kNsPerCycle;
  header += '#';
  header += std::to_string(lastNs_);
  header += "\n$dumpvars\n";
  Append(header.data(), header.size());
  for (int port = 0; port < 5; ++port) {
    ports_[port] = chip.ports.levels[port];
    for (int bit = 0; bit < 8; ++bit) Bit(PinId(port * 8 + bit), ports_[port] >> bit & 1);
    Vector(PortId(port), ports_[port]);
  }
  irq_ = chip.ports.irq;
  xirq_ = chip.ports.xirq;
  Bit(kTxdId, txd_);
  Bit(kRxdId, rxd_);
  Bit(kIrqId, irq_);
  Bit(kXirqId, xirq_);
  Vector(kServingId, 0);
  for (size_t d = 0; d < chip.spiBus.count; ++d) {
    if (chip.spiBus.devices[d].kind != SpiDeviceKind::ShiftRegister) continue;
    shiftOutputs_[d] = chip.spiBus.devices[d].shift.outputs;
    Vector(ShiftVectorId(d), shiftOutputs_[d]);
    for (int bit = 0; bit < 8; ++bit) Bit(ShiftId(d, bit), shiftOutputs_[d] >> bit & 1);
  }
  for (int channel = 0; channel < 8; ++channel) {
    const AnalogInput& input = chip.adc.inputs[channel];
    Real(channel, AnalogLevel(input, chip.cycles));
    // A ramp under way when the file opens.
    if (input.toCycle > chip.cycles) {
      PinChange change;
      change.cycle = chip.cycles;
      change.extra = static_cast<uint8_t>(channel);
      Analog(change);
    }
  }
  Append("$end\n", 5);
  Emit();
  return true;
}

void VcdWriter::Append(const char* text, size_t length) {
  if (used_ + length > sizeof buffer_) Emit();
  if (length > sizeof buffer_) {
    if (file_ && std::fwrite(text, 1, length, file_) != length) failed_ = true;
    return;
  }
  std::memcpy(buffer_ + used_, text, length);
  used_ += length;
}

void VcdWriter::Bit(char id, bool level) {
  const char text[3] = {level ? '1' : '0', id, '\n'};
  Append(text, sizeof text);
}

void VcdWriter::Vector(char id, uint8_t value) {
  char text[12] = {'b'};
  std::memcpy(text + 1, kBinary[value].data(), 8);
  text[9] = ' ';
  text[10] = id;
  text[11] = '\n';
  Append(text, sizeof text);
}

void VcdWriter::Stamp(uint64_t cycle) {
  const uint64_t ns = cycle * kNsPerCycle;
  if (ns <= lastNs_) return;  // a change noted late is shown at the last time stamp
  lastNs_ = ns;
  // The decimal digits from the right, two at a time.
  char text[24];
  size_t at = sizeof text;
  text[--at] = '\n';
  uint64_t v = ns;
  while (v >= 100) {
    const unsigned pair = static_cast<unsigned>(v % 100);
    v /= 100;
    text[--at] = static_cast<char>('0' + pair % 10);
    text[--at] = static_cast<char>('0' + pair / 10);
  }
  if (v >= 10) {
    text[--at] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  text[--at] = static_cast<char>('0' + v);
  text[--at] = '#';
  Append(text + at, sizeof text - at);
}

void VcdWriter::Real(int channel, int32_t microvolts) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "r%.6g %c\n", microvolts / 1e6, AnalogId(channel));
  Append(text, static_cast<size_t>(n));
}

void VcdWriter::Port(int port, uint8_t levels) {
  const uint8_t changed = ports_[port] ^ levels;
  if (changed == 0) return;
  ports_[port] = levels;
  for (int bit = 0; bit < 8; ++bit)
    if (changed >> bit & 1) Bit(PinId(port * 8 + bit), levels >> bit & 1);
  Vector(PortId(port), levels);
}

// A character's start bit, eight data bits (lowest first) and stop bit.
void VcdWriter::Character(const PinChange& c) {
  const bool txd = c.signal == Signal::TxdCharacter;
  bool level = true;
  for (int bit = 0; bit < 10; ++bit) {
    const bool next = bit == 0 ? false : bit == 9 ? true : (c.value >> (bit - 1) & 1);
    // Port D's PD1 and PD0 are TxD and RxD while the SCI has them.
    if (next != level) Queue({c.cycle + uint64_t{c.bitCycles} * bit, txd ? kTxdId : kRxdId,
                              static_cast<uint8_t>(txd ? 0x02 : 0x01), next});
    level = next;
  }
  (txd ? txdBusyUntil_ : rxdBusyUntil_) = c.cycle + uint64_t{c.bitCycles} * 10;
}

// Eight SCK periods: MOSI and MISO change on the trailing edge of each
// period with CPHA 0 (the first bit before the first edge), on the leading
// edge with CPHA 1; SCK rests at CPOL. MOSI keeps the last bit, MISO rests high.
void VcdWriter::SpiTransfer(const PinChange& c) {
  const uint64_t period = c.bitCycles, half = period / 2;
  const bool cpol = c.mode & kCpol, cpha = c.mode & kCpha;
  for (int bit = 0; bit < 8; ++bit) {
    const uint64_t start = c.cycle + period * static_cast<uint64_t>(bit);
    const uint64_t leading = cpha ? start : start + half, trailing = leading + half;
    Queue({start, 0, 0x08, static_cast<bool>(c.value >> (7 - bit) & 1)});
    Queue({start, 0, 0x04, static_cast<bool>(c.extra >> (7 - bit) & 1)});
    Queue({leading, 0, 0x10, !cpol});
    Queue({trailing, 0, 0x10, cpol});
  }
  spiBusyUntil_ = c.cycle + 8 * period;
  Queue({spiBusyUntil_, 0, 0x04, true});
}

// A level at once; a ramp in steps to its end, which a later change of the
// same input cuts short.
void VcdWriter::Analog(const PinChange& c) {
  const int channel = c.extra;
  std::erase_if(edges_, [&](const Edge& e) { return e.channel == channel && e.cycle > c.cycle; });
  const AnalogInput& input = chip_->adc.inputs[channel];
  Real(channel, AnalogLevel(input, c.cycle));
  if (input.toCycle <= c.cycle) return;
  const uint64_t from = std::max(c.cycle, input.fromCycle), span = input.toCycle - from;
  uint64_t last = c.cycle;
  for (uint64_t k = 1; k <= kRampSteps; ++k) {
    const uint64_t at = from + span * k / kRampSteps;
    if (at <= last) continue;  // a ramp of fewer cycles than steps
    last = at;
    Edge e{at, 0, 0, false};
    e.channel = channel;
    e.microvolts = AnalogLevel(input, at);
    Queue(e);
  }
}

void VcdWriter::ShiftOutputs(const PinChange& c) {
  const size_t d = c.extra;
  if (d >= kSpiDeviceCapacity) return;
  const uint8_t changed = shiftOutputs_[d] ^ c.value;
  shiftOutputs_[d] = c.value;
  for (int bit = 0; bit < 8; ++bit)
    if (changed >> bit & 1) Bit(ShiftId(d, bit), c.value >> bit & 1);
  Vector(ShiftVectorId(d), c.value);
}

void VcdWriter::FlushEdgesBefore(uint64_t cycle, bool inclusive) {
  const auto earlier = [](const Edge& a, const Edge& b) { return a.cycle < b.cycle; };
  if (!std::is_sorted(edges_.begin(), edges_.end(), earlier)) std::stable_sort(edges_.begin(), edges_.end(), earlier);
  size_t done = 0;
  for (; done < edges_.size() && (edges_[done].cycle < cycle || (inclusive && edges_[done].cycle == cycle)); ++done) {
    const Edge& e = edges_[done];
    Stamp(e.cycle);
    if (e.channel >= 0) {
      Real(e.channel, e.microvolts);
      continue;
    }
    if (e.id != 0) {
      Bit(e.id, e.level);
      (e.id == kTxdId ? txd_ : rxd_) = e.level;
    }
    Port(3, static_cast<uint8_t>(e.level ? ports_[3] | e.portD : ports_[3] & ~e.portD));
  }
  edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(done));
}

void VcdWriter::Apply(const PinChange& c) {
  FlushEdgesBefore(c.cycle, false);
  Stamp(c.cycle);
  switch (c.signal) {
    case Signal::PortD: {
      uint8_t levels = c.value;
      if (c.cycle < txdBusyUntil_) levels = static_cast<uint8_t>((levels & ~0x02) | (txd_ ? 0x02 : 0));
      if (c.cycle < rxdBusyUntil_) levels = static_cast<uint8_t>((levels & ~0x01) | (rxd_ ? 0x01 : 0));
      if (c.cycle < spiBusyUntil_) levels = static_cast<uint8_t>((levels & ~0x1C) | (ports_[3] & 0x1C));
      return Port(3, levels);
    }
    case Signal::PortA:
    case Signal::PortB:
    case Signal::PortC:
    case Signal::PortE: return Port(static_cast<int>(c.signal), c.value);
    case Signal::Irq: irq_ = c.value; return Bit(kIrqId, irq_);
    case Signal::Xirq: xirq_ = c.value; return Bit(kXirqId, xirq_);
    case Signal::Serving:
      if (c.value == serving_) return;
      serving_ = c.value;
      return Vector(kServingId, serving_);
    case Signal::TxdCharacter:
    case Signal::RxdCharacter: return Character(c);
    case Signal::SpiTransfer: return SpiTransfer(c);
    case Signal::ShiftOutputs: return ShiftOutputs(c);
    case Signal::Analog: return Analog(c);
  }
}

void VcdWriter::Take(PinLog& log) {
  batch_.assign(log.entries.begin(), log.entries.begin() + static_cast<std::ptrdiff_t>(log.size));
  log.size = 0;
  // Changes made by timer events come after the instruction that passed them.
  const auto earlier = [](const PinChange& a, const PinChange& b) { return a.cycle < b.cycle; };
  if (!std::is_sorted(batch_.begin(), batch_.end(), earlier)) std::stable_sort(batch_.begin(), batch_.end(), earlier);
  for (const PinChange& c : batch_) Apply(c);
}

void VcdWriter::Emit() {
  if (!file_ || used_ == 0) return;
  if (std::fwrite(buffer_, 1, used_, file_) != used_) failed_ = true;
  used_ = 0;
}

bool VcdWriter::Finish(uint64_t cycle) {
  FlushEdgesBefore(cycle, true);
  Stamp(cycle);
  Emit();
  if (!file_) return false;
  const bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  std::fclose(file_);
  file_ = nullptr;
  return ok;
}

}  // namespace zqsim
