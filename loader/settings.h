#pragma once
// The loader's settings from the environment.
#include <functional>
#include <string>

#include "loader/loader_state.h"

namespace zq {

/// Where a variable's value comes from (getenv, or a table in tests).
using EnvironmentLookup = std::function<const char*(const char* name)>;

/// Fills `settings` from ROMPUT_COM1..4, ROMPUT_REPLY_TIMEOUT_MS, ROMPUT_REPORT_WAIT_MS and
/// ROMPUT_IGNORE_MODEM_LINES; false with `error` set when a value is not usable.
bool ReadSettings(const EnvironmentLookup& lookup, LoaderSettings& settings, std::string& error);

/// Milliseconds written as digits with an optional fraction ("1000", "2.5") in microseconds,
/// or -1 when the text is no such number or lies outside 0 to 600 000 ms.
long long MicrosFromMillisText(const char* text);

}  // namespace zq
