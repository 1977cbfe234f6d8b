/*
 * Checks how ReadSettings turns named variables into loader settings. Read wraps a map in the
 * lookup callback that ReadSettings takes, so each test supplies its own variables, and hands back
 * the result, settings and error text together. One test covers defaults and overrides, the other
 * values that must be refused with an error naming the variable.
 */
#include "loader/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zq {
namespace {

struct Outcome {
  bool ok;
  LoaderSettings settings;
  std::string error;
};

Outcome Read(std::map<std::string, std::string> variables) {
  // A name absent from the map gives nullptr, which stands for an unset variable. The returned
  // pointers point into `variables`, which lives until Read returns.
  auto lookUp = [&variables](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  Outcome outcome;
  outcome.ok = ReadSettings(lookUp, outcome.settings, outcome.error);
  return outcome;
}

TEST(ReadSettings, DefaultsAndOverrides) {
  Outcome plain = Read({});
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.settings.ComDevice[0], "/dev/ttyS0");
  EXPECT_EQ(plain.settings.ComDevice[3], "/dev/ttyS3");
  EXPECT_EQ(plain.settings.ReplyTimeoutMicros, 1000000);
  EXPECT_EQ(plain.settings.ReportWaitMicros, 2084);
  EXPECT_FALSE(plain.settings.IgnoreModemLines);

  // COM2 lands at index 1. Milliseconds become microseconds: 250 gives 250000, and 20.5 gives
  // 20500, so the report wait keeps its fraction.
  Outcome set = Read({{"ROMPUT_COM2", "/dev/ttyUSB0"},
                      {"ROMPUT_REPLY_TIMEOUT_MS", "250"},
                      {"ROMPUT_REPORT_WAIT_MS", "20.5"},
                      {"ROMPUT_IGNORE_MODEM_LINES", "1"}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.settings.ComDevice[0], "/dev/ttyS0");
  EXPECT_EQ(set.settings.ComDevice[1], "/dev/ttyUSB0");
  EXPECT_EQ(set.settings.ReplyTimeoutMicros, 250000);
  EXPECT_EQ(set.settings.ReportWaitMicros, 20500);
  EXPECT_TRUE(set.settings.IgnoreModemLines);
}

TEST(ReadSettings, RejectsValuesItCannotUse) {
  struct Case {
    const char* name;
    const char* value;
  };
  // The twenty-digit value is more than a 64-bit integer can hold.
  const Case kCases[] = {
      {"ROMPUT_REPLY_TIMEOUT_MS", "fast"},   {"ROMPUT_REPLY_TIMEOUT_MS", "0"},
      {"ROMPUT_REPLY_TIMEOUT_MS", "-5"},     {"ROMPUT_REPLY_TIMEOUT_MS", "99999999999999999999"},
      {"ROMPUT_REPORT_WAIT_MS", "2ms"},      {"ROMPUT_REPORT_WAIT_MS", "700000"},
      {"ROMPUT_IGNORE_MODEM_LINES", "yes"},
  };
  for (const Case& c : kCases) {
    Outcome outcome = Read({{c.name, c.value}});
    EXPECT_FALSE(outcome.ok) << c.name << "=" << c.value;
    EXPECT_NE(outcome.error.find(c.name), std::string::npos) << outcome.error;
  }
  EXPECT_EQ(Read({{"ROMPUT_REPLY_TIMEOUT_MS", "fast"}}).error,
            "ROMPUT_REPLY_TIMEOUT_MS must be a number of milliseconds from 1 to 600000, not \"fast\"");
}

}  // namespace
}  // namespace zq
