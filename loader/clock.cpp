#include "loader/clock.h"

#include <time.h>

#include <cerrno>

namespace zq {

int64_t SteadyClock::NowMicros() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void SteadyClock::SleepMicros(int64_t micros) {
  if (micros <= 0) return;
  struct timespec wait {};
  wait.tv_sec = static_cast<time_t>(micros / 1000000);
  wait.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace zq
