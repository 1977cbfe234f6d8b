#pragma once
// A serial device and a clock that live in memory, for the cases a
// pseudo-terminal cannot produce: device time-outs, line errors, a second of
// waiting for modem lines that passes in no time.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "loader/clock.h"
#include "loader/serial_port.h"

namespace zq::testing {

class FakeClock : public Clock {
 public:
  int64_t NowMicros() override { return now_; }
  void SleepMicros(int64_t micros) override { now_ += micros > 0 ? micros : 0; }

 private:
  int64_t now_ = 1;
};

class FakeDevice : public SerialDevice {
 public:
  explicit FakeDevice(FakeClock& clock) : clock_(clock) {}

  OpenResult Open(const std::string& path, int baud) override {
    ++Opens;
    LastPath = path;
    LastBaud = baud;
    Incoming.clear();
    if (OnOpen) return OnOpen(*this);
    return {};
  }
  void Close() override { ++Closes; }
  ModemLines ReadModemLines() override { return OnModemLines ? OnModemLines(*this) : ModemLines{}; }
  IoStatus Write(uint8_t byte, int64_t) override {
    Written.push_back(static_cast<char>(byte));
    if (OnWrite) return OnWrite(*this, byte);
    Incoming.emplace_back(IoStatus::Ok, byte);
    return IoStatus::Ok;
  }
  IoStatus WaitReadable(int64_t timeoutMicros) override {
    if (!Incoming.empty()) return IoStatus::Ok;
    clock_.SleepMicros(timeoutMicros);
    return IoStatus::TimedOut;
  }
  IoStatus Read(uint8_t& byte) override {
    if (Incoming.empty()) return IoStatus::TimedOut;
    auto [status, value] = Incoming.front();
    Incoming.pop_front();
    byte = value;
    return status;
  }
  IoStatus Drain() override { return IoStatus::Ok; }

  /// What the target sends: a status for the read that takes it, and the byte.
  std::deque<std::pair<IoStatus, uint8_t>> Incoming;
  std::string Written;
  std::string LastPath;
  int LastBaud = 0;
  int Opens = 0;
  int Closes = 0;
  std::function<OpenResult(FakeDevice&)> OnOpen;
  std::function<ModemLines(FakeDevice&)> OnModemLines;
  /// Instead of echoing each byte at once.
  std::function<IoStatus(FakeDevice&, uint8_t)> OnWrite;

 private:
  FakeClock& clock_;
};

}  // namespace zq::testing
