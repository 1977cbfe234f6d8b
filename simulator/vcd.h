#pragma once
// The pins as a Value Change Dump (IEEE 1364) that GTKWave shows: every port
// pin as a wire and each port as an 8-bit vector, TxD and RxD bit by bit, the
// SPI's MOSI, MISO and SCK bit by bit (PD3, PD2, PD4, with /SS as nSS), the
// IRQ and XIRQ pins, the vector of the interrupt being served, each shift
// register's outputs and the analog inputs in volts as real variables, at a
// timescale of 1 ns (an E cycle is 500 ns).
#include <cstdint>
#include <cstdio>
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
    char id;        // a wire of its own (TxD, RxD), or 0
    uint8_t portD;  // the port D pins it moves
    bool level;
    int channel = -1;  // an analog input's point: its level
    int32_t microvolts = 0;
  };
  void Character(const PinChange& c);
  void SpiTransfer(const PinChange& c);
  void Analog(const PinChange& c);
  void ShiftOutputs(const PinChange& c);
  void Real(int channel, int32_t microvolts);
  void Queue(const Edge& e) { edges_.push_back(e); }
  void FlushEdgesBefore(uint64_t cycle, bool inclusive);
  void Apply(const PinChange& c);
  void Stamp(uint64_t cycle);
  void Port(int port, uint8_t levels);
  void Bit(char id, bool level);
  void Vector(char id, uint8_t value);
  void Emit();
  void Append(const char* text, size_t length);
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
  uint8_t shiftOutputs_[kSpiDeviceCapacity] = {};
  const Chip* chip_ = nullptr;  // the analog inputs' ramps
  uint8_t serving_ = 0;
  std::vector<Edge> edges_;  // TxD and RxD bits still to come, in time order
  std::vector<PinChange> batch_;
  bool failed_ = false;
};

}  // namespace zqsim
