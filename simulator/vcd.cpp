#include "simulator/vcd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/version.h"
#include "simulator/ports.h"

namespace zqsim {
namespace {

constexpr uint64_t kNsPerCycle = 1'000'000'000 / kEClockHz;
constexpr size_t kFlushSize = 1 << 16;

// Identifier codes: the 40 pins from '!', then the five ports, TxD, RxD,
// IRQ, XIRQ and the interrupt.
constexpr char PinId(int pin) { return static_cast<char>('!' + pin); }
constexpr char PortId(int port) { return static_cast<char>('!' + 40 + port); }
constexpr char kTxdId = '!' + 45, kRxdId = '!' + 46, kIrqId = '!' + 47, kXirqId = '!' + 48, kServingId = '!' + 49;
constexpr const char* kPortNames[5] = {"PORTA", "PORTB", "PORTC", "PORTD", "PORTE"};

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
  buffer_ = "$version ";
  buffer_ += zq::VersionLine("zqsim");
  buffer_ += " $end\n$timescale 1ns $end\n$scope module zq4729 $end\n";
  auto var = [&](int width, char id, const std::string& name) {
    char text[64];
    std::snprintf(text, sizeof text, "$var wire %d %c %s%s $end\n", width, id, name.c_str(), width > 1 ? " [7:0]" : "");
    buffer_ += text;
  };
  for (int pin = 0; pin < 40; ++pin) var(1, PinId(pin), PinName(pin));
  for (int port = 0; port < 5; ++port) var(8, PortId(port), kPortNames[port]);
  var(1, kTxdId, "TxD");
  var(1, kRxdId, "RxD");
  var(1, kIrqId, "IRQ");
  var(1, kXirqId, "XIRQ");
  var(8, kServingId, "interrupt");
  buffer_ += "$upscope $end\n$enddefinitions $end\n";
  lastNs_ = chip.cycles * kNsPerCycle;
  buffer_ += '#';
  buffer_ += std::to_string(lastNs_);
  buffer_ += "\n$dumpvars\n";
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
  buffer_ += "$end\n";
  Emit();
  return true;
}

void VcdWriter::Bit(char id, bool level) {
  buffer_ += level ? '1' : '0';
  buffer_ += id;
  buffer_ += '\n';
}

void VcdWriter::Vector(char id, uint8_t value) {
  char text[12] = {'b'};
  for (int bit = 0; bit < 8; ++bit) text[1 + bit] = (value >> (7 - bit) & 1) ? '1' : '0';
  text[9] = ' ';
  text[10] = id;
  text[11] = '\n';
  buffer_.append(text, sizeof text);
}

void VcdWriter::Stamp(uint64_t cycle) {
  const uint64_t ns = cycle * kNsPerCycle;
  if (ns <= lastNs_) return;  // a change noted late is shown at the last time stamp
  lastNs_ = ns;
  char text[24];
  const int n = std::snprintf(text, sizeof text, "#%llu\n", static_cast<unsigned long long>(ns));
  buffer_.append(text, static_cast<size_t>(n));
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
    if (next != level) edges_.push_back({c.cycle + uint64_t{c.bitCycles} * bit, txd, next});
    level = next;
  }
  (txd ? txdBusyUntil_ : rxdBusyUntil_) = c.cycle + uint64_t{c.bitCycles} * 10;
  std::stable_sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.cycle < b.cycle; });
}

void VcdWriter::FlushEdgesBefore(uint64_t cycle, bool inclusive) {
  size_t done = 0;
  for (; done < edges_.size() && (edges_[done].cycle < cycle || (inclusive && edges_[done].cycle == cycle)); ++done) {
    const Edge& e = edges_[done];
    Stamp(e.cycle);
    Bit(e.txd ? kTxdId : kRxdId, e.level);
    (e.txd ? txd_ : rxd_) = e.level;
    // Port D's PD1 and PD0 are TxD and RxD while the SCI has them.
    const uint8_t mask = e.txd ? 0x02 : 0x01;
    Port(3, static_cast<uint8_t>(e.level ? ports_[3] | mask : ports_[3] & ~mask));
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
  }
}

void VcdWriter::Take(PinLog& log) {
  batch_.assign(log.entries.begin(), log.entries.begin() + static_cast<std::ptrdiff_t>(log.size));
  log.size = 0;
  // Changes made by timer events come after the instruction that passed them.
  std::stable_sort(batch_.begin(), batch_.end(), [](const PinChange& a, const PinChange& b) { return a.cycle < b.cycle; });
  for (const PinChange& c : batch_) Apply(c);
  if (buffer_.size() >= kFlushSize) Emit();
}

void VcdWriter::Emit() {
  if (!file_ || buffer_.empty()) return;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
  buffer_.clear();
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
