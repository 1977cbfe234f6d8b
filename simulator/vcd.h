#pragma once
// The pins as a Value Change Dump (IEEE 1364) that GTKWave shows: every port
// pin as a wire and each port as an 8-bit vector, TxD and RxD bit by bit, the
// SPI's MOSI, MISO and SCK bit by bit (PD3, PD2, PD4, with /SS as nSS), the
// IRQ and XIRQ pins, the vector of the interrupt being served, each shift
// register's outputs and the analog inputs in volts as real variables, at a
// timescale of 1 ns (an E cycle is 500 ns).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/chip.h"

namespace zqsim {

class VcdWriter {
 public:
  ~VcdWriter();
  /// Creates `path` and writes the header with the levels at `cycle`.
  bool Open(const std::string& path, const Chip& chip, std::string& error);
  /// Writes the changes of `log` and empties it.
  void Take(PinLog& log);
  /// Writes what is still due up to `cycle` and the last time stamp; false
  /// when the file could not be written completely.
  bool Finish(uint64_t cycle);

 private:
  struct Edge {
    uint64_t cycle;
    char id;         // a wire of its own (TxD, RxD) and its level, or an SPI edge
    bool level;
    uint8_t mask;    // the port D pins it moves
    uint8_t values;  // and their levels
  };
  // A ramp on an analog input, drawn in steps.
  struct Ramp {
    AnalogInput input;
    uint64_t from = 0, span = 0, last = 0, step = 0;
    uint64_t next = UINT64_MAX;  // the cycle of its next step
  };
  void NextStep(Ramp& r);
  void FindNextRamp();
  void Character(const PinChange& c);
  void SpiTransfer(const PinChange& c);
  void Analog(const PinChange& c);
  void ShiftOutputs(const PinChange& c);
  void HoldSpiEdges(uint64_t from);
  void ResumeSpiEdges(uint64_t at);
  void Real(int channel, int32_t microvolts);
  void Queue(const Edge& e) {
    if (edges_.size() > edgesHead_ && e.cycle < edges_.back().cycle) edgesSorted_ = false;
    edges_.push_back(e);
  }
  void FlushEdgesBefore(uint64_t cycle, bool inclusive);
  void Apply(const PinChange& c);
  void Stamp(uint64_t cycle);
  void Port(int port, uint8_t levels);
  void PortPins(int port, uint8_t levels);
  void Bit(char id, bool level);
  void Vector(char id, uint8_t value);
  void Emit();
  // Inline, so that the short constant texts of a change are copied in place.
  void Append(const char* text, size_t length) {
    if (used_ + length <= sizeof buffer_) [[likely]] {
      std::memcpy(buffer_ + used_, text, length);
      used_ += length;
      return;
    }
    AppendLong(text, length);
  }
  void AppendLong(const char* text, size_t length);
  void Append(char c) {
    if (used_ == sizeof buffer_) Emit();
    buffer_[used_++] = c;
  }

  std::FILE* file_ = nullptr;
  char buffer_[1 << 16];
  size_t used_ = 0;
  uint64_t lastNs_ = 0;
  uint8_t ports_[5] = {};
  bool irq_ = true, xirq_ = true, txd_ = true, rxd_ = true;
  uint64_t txdBusyUntil_ = 0, rxdBusyUntil_ = 0, spiBusyUntil_ = 0;
  bool portDVectorBehind_ = false;  // PORTD as a vector waits for the SPI transfer's end
  uint8_t shiftOutputs_[kSpiDeviceCapacity] = {};
  const Chip* chip_ = nullptr;  // the analog inputs' ramps
  uint8_t serving_ = 0;
  std::vector<Edge> edges_;  // bits and points still to come, in time order, from edgesHead_ on
  size_t edgesHead_ = 0;
  bool edgesSorted_ = true;
  uint64_t stampHigh_ = 0;          // the time stamp's digits above the last six, as text
  char stampHighText_[24] = {};
  size_t stampHighLength_ = 0;
  Ramp ramps_[8];
  int rampChannel_ = -1;             // the ramp whose step comes next, at rampAt_
  uint64_t rampAt_ = UINT64_MAX;
  std::vector<PinChange> batch_;
  // An SPI transfer's edges after a STOP's start wait for the clocks (held_ from heldFrom_).
  std::vector<Edge> held_;
  uint64_t heldFrom_ = 0;
  bool failed_ = false;
};

}  // namespace zqsim
