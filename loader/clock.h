#pragma once
// The loader's time base, behind an interface so that tests can let a second
// of waiting for modem lines pass in no time.
#include <cstdint>

namespace zq {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Microseconds since an arbitrary start, never going back.
  virtual int64_t NowMicros() = 0;
  /// Waits about `micros` microseconds.
  virtual void SleepMicros(int64_t micros) = 0;
};

/// The monotonic clock of the system.
class SteadyClock : public Clock {
 public:
  int64_t NowMicros() override;
  void SleepMicros(int64_t micros) override;
};

}  // namespace zq
