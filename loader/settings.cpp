/*
 * Fills the loader's settings through a lookup function, turning millisecond texts into whole
 * microseconds. An unset or empty variable leaves the caller's value in place. Reading stops at
 * the first unusable value, and fields assigned before it keep their new values.
 */
#include "loader/settings.h"

#include <cstring>

namespace zq {
namespace {

constexpr long long kLongestWaitMicros = 600LL * 1000 * 1000;

// `lowest` is in microseconds, while `range` is only message text. The parser's -1 lies below
// either minimum, so bad text and low values share one branch: "0.5" gives 500, refused where 1000
// is the minimum but accepted where it is 0.
bool ReadWait(const EnvironmentLookup& lookup, const char* name, long long lowest, const char* range,
              int64_t& micros, std::string& error) {
  const char* text = lookup(name);
  if (text == nullptr || *text == '\0') return true;
  long long value = MicrosFromMillisText(text);
  if (value < lowest) {
    error = std::string(name) + " must be a number of milliseconds from " + range + ", not \"" + text + "\"";
    return false;
  }
  micros = value;
  return true;
}

}  // namespace

long long MicrosFromMillisText(const char* text) {
  long long micros = 0;
  const char* at = text;
  if (*at < '0' || *at > '9') return -1;
  for (; *at >= '0' && *at <= '9'; ++at) {
    micros = micros * 10 + (*at - '0') * 1000;
    // Testing after each digit stops a long number before it can overflow.
    if (micros > kLongestWaitMicros) return -1;
  }
  if (*at == '.') {
    ++at;
    // The first decimal is worth 100 microseconds, so "2.5" gives 2000 + 500 = 2500. After three
    // decimals the scale is 0 and further digits add nothing.
    long long scale = 100;
    for (; *at >= '0' && *at <= '9'; ++at) {
      micros += (*at - '0') * scale;
      scale /= 10;
    }
  }
  return *at == '\0' ? micros : -1;
}

bool ReadSettings(const EnvironmentLookup& lookup, LoaderSettings& settings, std::string& error) {
  for (int channel = 0; channel < 4; ++channel) {
    std::string name = "ROMPUT_COM" + std::to_string(channel + 1);
    const char* device = lookup(name.c_str());
    if (device != nullptr && *device != '\0') settings.ComDevice[channel] = device;
  }
  if (!ReadWait(lookup, "ROMPUT_REPLY_TIMEOUT_MS", 1000, "1 to 600000", settings.ReplyTimeoutMicros, error)) return false;
  if (!ReadWait(lookup, "ROMPUT_REPORT_WAIT_MS", 0, "0 to 600000", settings.ReportWaitMicros, error)) return false;
  const char* ignore = lookup("ROMPUT_IGNORE_MODEM_LINES");
  if (ignore != nullptr && *ignore != '\0') {
    if (std::strcmp(ignore, "1") != 0 && std::strcmp(ignore, "0") != 0) {
      error = std::string("ROMPUT_IGNORE_MODEM_LINES must be 1 or 0, not \"") + ignore + "\"";
      return false;
    }
    settings.IgnoreModemLines = ignore[0] == '1';
  }
  return true;
}

}  // namespace zq
