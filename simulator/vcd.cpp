#include "simulator/vcd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/version.h"
#include "chip/adc.h"
#include "chip/ports.h"

namespace zqsim {
namespace {

constexpr uint64_t kNsPerCycle = 1'000'000'000 / kEClockHz;

// "00" to "99", for the time stamps.
constexpr std::array<char, 200> kDigitPairsTable = [] {
  std::array<char, 200> table{};
  for (int i = 0; i < 100; ++i) {
    table[2 * i] = static_cast<char>('0' + i / 10);
    table[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return table;
}();
constexpr const char* kDigitPairs = kDigitPairsTable.data();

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
// The queued edges of an SPI transfer: a bit, and the transfer's end.
constexpr char kSpiBitId = 1, kSpiEndId = 2;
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
  // The writer keeps a buffer of its own: no second copy in the stream's.
  std::setvbuf(file_, nullptr, _IONBF, 0);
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

void VcdWriter::AppendLong(const char* text, size_t length) {
  Emit();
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
  // The digits above the last six change once a millisecond: they are kept
  // as text, and only the last six are made at each stamp.
  const uint64_t high = ns / 1'000'000;
  const unsigned low = static_cast<unsigned>(ns % 1'000'000);
  if (high == 0) {
    char text[16];
    Append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "#%u\n", low)));
    return;
  }
  if (high != stampHigh_ || stampHighLength_ == 0) {
    stampHigh_ = high;
    stampHighLength_ = static_cast<size_t>(std::snprintf(stampHighText_, sizeof stampHighText_, "#%" PRIu64, high));
  }
  // Written in place: the kept digits, six more and the line's end.
  if (used_ + sizeof stampHighText_ + 8 > sizeof buffer_) Emit();
  char* out = buffer_ + used_;
  std::memcpy(out, stampHighText_, sizeof stampHighText_);
  out += stampHighLength_;
  std::memcpy(out, kDigitPairs + 2 * (low / 10'000), 2);
  std::memcpy(out + 2, kDigitPairs + 2 * (low / 100 % 100), 2);
  std::memcpy(out + 4, kDigitPairs + 2 * (low % 100), 2);
  out[6] = '\n';
  used_ += stampHighLength_ + 7;
}

void VcdWriter::Real(int channel, int32_t microvolts) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "r%.6g %c\n", microvolts / 1e6, AnalogId(channel));
  Append(text, static_cast<size_t>(n));
}

void VcdWriter::PortPins(int port, uint8_t levels) {
  unsigned changed = ports_[port] ^ levels;
  ports_[port] = levels;
  for (; changed != 0; changed &= changed - 1) {
    const int bit = __builtin_ctz(changed);
    Bit(PinId(port * 8 + bit), levels >> bit & 1);
  }
}

void VcdWriter::Port(int port, uint8_t levels) {
  if (ports_[port] == levels && !(port == 3 && portDVectorBehind_)) return;
  PortPins(port, levels);
  Vector(PortId(port), levels);
  if (port == 3) portDVectorBehind_ = false;
}

// A character's start bit, eight data bits (lowest first) and stop bit.
void VcdWriter::Character(const PinChange& c) {
  const bool txd = c.signal == Signal::TxdCharacter;
  bool level = true;
  for (int bit = 0; bit < 10; ++bit) {
    const bool next = bit == 0 ? false : bit == 9 ? true : (c.value >> (bit - 1) & 1);
    // Port D's PD1 and PD0 are TxD and RxD while the SCI has them.
    const uint8_t mask = txd ? 0x02 : 0x01;
    if (next != level) Queue({c.cycle + uint64_t{c.bitCycles} * bit, txd ? kTxdId : kRxdId, next, mask,
                              static_cast<uint8_t>(next ? mask : 0)});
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
  // Two moments a bit: the data and SCK's first edge of the period (the
  // trailing edge of the last, with CPHA 0), then SCK's edge in the middle.
  const uint8_t sckAtStart = (cpha != cpol) ? 0x10 : 0x00;
  for (int bit = 0; bit < 8; ++bit) {
    const uint64_t start = c.cycle + period * static_cast<uint64_t>(bit);
    const uint8_t data = static_cast<uint8_t>((c.value >> (7 - bit) & 1) << 3 | (c.extra >> (7 - bit) & 1) << 2);
    Queue({start, kSpiBitId, false, 0x1C, static_cast<uint8_t>(data | sckAtStart)});
    Queue({start + half, kSpiBitId, false, 0x10, static_cast<uint8_t>(sckAtStart ^ 0x10)});
  }
  spiBusyUntil_ = c.cycle + 8 * period;
  Queue({spiBusyUntil_, kSpiEndId, false, 0x14, static_cast<uint8_t>(0x04 | (cpol ? 0x10 : 0))});
}

// A level at once; a ramp in steps to its end, which a later change of the
// same input cuts short.
void VcdWriter::Analog(const PinChange& c) {
  const int channel = c.extra;
  const AnalogInput& input = chip_->adc.inputs[channel];
  Stamp(c.cycle);
  Real(channel, AnalogLevel(input, c.cycle));
  Ramp& r = ramps_[channel];
  r = Ramp{};
  if (input.toCycle > c.cycle) {
    r.input = input;
    r.from = std::max(c.cycle, input.fromCycle);
    r.span = input.toCycle - r.from;
    r.last = c.cycle;
    NextStep(r);
  }
  FindNextRamp();
}

void VcdWriter::NextStep(Ramp& r) {
  while (++r.step <= kRampSteps) {
    const uint64_t at = r.from + r.span * r.step / kRampSteps;
    if (at <= r.last) continue;  // a ramp of fewer cycles than steps
    r.last = r.next = at;
    return;
  }
  r.next = UINT64_MAX;
}

void VcdWriter::FindNextRamp() {
  rampChannel_ = -1;
  rampAt_ = UINT64_MAX;
  for (int channel = 0; channel < 8; ++channel) {
    if (ramps_[channel].next >= rampAt_) continue;
    rampAt_ = ramps_[channel].next;
    rampChannel_ = channel;
  }
}

void VcdWriter::ShiftOutputs(const PinChange& c) {
  const size_t d = c.extra;
  if (d >= kSpiDeviceCapacity) return;
  const uint8_t changed = shiftOutputs_[d] ^ c.value;
  if (changed == 0) return;
  Stamp(c.cycle);
  shiftOutputs_[d] = c.value;
  for (int bit = 0; bit < 8; ++bit)
    if (changed >> bit & 1) Bit(ShiftId(d, bit), c.value >> bit & 1);
  Vector(ShiftVectorId(d), c.value);
}

void VcdWriter::FlushEdgesBefore(uint64_t cycle, bool inclusive) {
  if (!edgesSorted_) {
    const auto earlier = [](const Edge& a, const Edge& b) { return a.cycle < b.cycle; };
    std::stable_sort(edges_.begin() + static_cast<std::ptrdiff_t>(edgesHead_), edges_.end(), earlier);
    edgesSorted_ = true;
  }
  const auto due = [&](uint64_t at) { return at < cycle || (inclusive && at == cycle); };
  size_t done = edgesHead_;
  for (;;) {
    const uint64_t edgeAt = done < edges_.size() ? edges_[done].cycle : UINT64_MAX;
    // The ramps' steps, merged in time order with the bits.
    if (rampAt_ <= edgeAt) {
      if (rampAt_ == UINT64_MAX || !due(rampAt_)) break;
      Ramp& r = ramps_[rampChannel_];
      Stamp(rampAt_);
      Real(rampChannel_, AnalogLevel(r.input, rampAt_));
      NextStep(r);
      FindNextRamp();
      continue;
    }
    if (!due(edgeAt)) break;
    const Edge& e = edges_[done++];
    const uint8_t levels = static_cast<uint8_t>((ports_[3] & ~e.mask) | e.values);
    if (e.id == kSpiBitId) {
      // The SPI's bits move the pins; PORTD as a vector follows at the transfer's end.
      if (levels == ports_[3]) continue;  // no time stamp for what does not change
      Stamp(e.cycle);
      PortPins(3, levels);
      portDVectorBehind_ = true;
      continue;
    }
    Stamp(e.cycle);
    if (e.id == kSpiEndId) {
      PortPins(3, levels);
      Vector(PortId(3), ports_[3]);
      portDVectorBehind_ = false;
      continue;
    }
    Bit(e.id, e.level);
    (e.id == kTxdId ? txd_ : rxd_) = e.level;
    Port(3, levels);
  }
  // What is done goes in one move now and then, not at every change.
  edgesHead_ = done;
  if (edgesHead_ == edges_.size()) {
    edges_.clear();
    edgesHead_ = 0;
  } else if (edgesHead_ >= 1024) {
    edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(edgesHead_));
    edgesHead_ = 0;
  }
}

void VcdWriter::Apply(const PinChange& c) {
  FlushEdgesBefore(c.cycle, false);
  // A time stamp only where something is written at it.
  const auto port = [&](int index, uint8_t levels) {
    if (levels == ports_[index]) return;
    Stamp(c.cycle);
    Port(index, levels);
  };
  switch (c.signal) {
    case Signal::PortD: {
      uint8_t levels = c.value;
      if (c.cycle < txdBusyUntil_) levels = static_cast<uint8_t>((levels & ~0x02) | (txd_ ? 0x02 : 0));
      if (c.cycle < rxdBusyUntil_) levels = static_cast<uint8_t>((levels & ~0x01) | (rxd_ ? 0x01 : 0));
      if (c.cycle < spiBusyUntil_) levels = static_cast<uint8_t>((levels & ~0x1C) | (ports_[3] & 0x1C));
      return port(3, levels);
    }
    case Signal::PortA:
    case Signal::PortB:
    case Signal::PortC:
    case Signal::PortE: return port(static_cast<int>(c.signal), c.value);
    case Signal::Irq:
      Stamp(c.cycle);
      irq_ = c.value;
      return Bit(kIrqId, irq_);
    case Signal::Xirq:
      Stamp(c.cycle);
      xirq_ = c.value;
      return Bit(kXirqId, xirq_);
    case Signal::Serving:
      if (c.value == serving_) return;
      Stamp(c.cycle);
      serving_ = c.value;
      return Vector(kServingId, serving_);
    case Signal::TxdCharacter:
    case Signal::RxdCharacter: return Character(c);
    case Signal::SpiTransfer: return SpiTransfer(c);
    case Signal::ShiftOutputs: return ShiftOutputs(c);
    case Signal::Analog: return Analog(c);
    case Signal::ClocksStopped: return HoldSpiEdges(c.cycle);
    case Signal::ClocksStarted: return ResumeSpiEdges(c.cycle);
  }
}

// STOP stops the SPI's clock: the rest of a transfer under way waits.
void VcdWriter::HoldSpiEdges(uint64_t from) {
  // Edges still held belong to a transfer that a reset from the stop dropped.
  held_.clear();
  heldFrom_ = from;
  size_t kept = edgesHead_;
  for (size_t i = edgesHead_; i < edges_.size(); ++i) {
    const Edge& e = edges_[i];
    if ((e.id == kSpiBitId || e.id == kSpiEndId) && e.cycle >= from) {
      held_.push_back(e);
    } else {
      edges_[kept++] = e;
    }
  }
  edges_.resize(kept);
}

// The clocks run again: the held edges come as late as the clocks stood.
void VcdWriter::ResumeSpiEdges(uint64_t at) {
  const uint64_t delta = at - heldFrom_;
  if (spiBusyUntil_ >= heldFrom_) spiBusyUntil_ += delta;
  for (Edge e : held_) {
    e.cycle += delta;
    Queue(e);
  }
  held_.clear();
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
