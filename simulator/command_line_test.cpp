// zqsim's command line: the forms it takes and the errors it names.
#include "simulator/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace zqsim {
namespace {

TEST(CommandLine, FormsAndErrors) {
  struct Case { std::vector<const char*> args; const char* error; };
  const Case cases[] = {
      {{"--port", "L", "--once", "--eeprom=E.BIN", "--external", "X.BIN"}, nullptr},
      {{"--boot", "B.BOO", "--steps", "100", "--trace", "T.TXT"}, nullptr},
      {{}, "give either --port LINK or --boot FILE"},
      {{"--port", "L", "--boot", "B"}, "give either --port LINK or --boot FILE"},
      {{"--port"}, "--port needs a value"},
      {{"--boot", "B", "--steps", "0"}, "--steps needs a positive number of instructions"},
      {{"--boot", "B", "--steps", "12x"}, "--steps needs a positive number of instructions"},
      {{"--port", "L", "--steps", "5"}, "--steps works with --boot only"},
      {{"--boot", "B", "--once"}, "--once and --realtime work with --port only"},
      {{"--port", "L", "--fast"}, "unknown option --fast"},
      {{"--once=1", "--port", "L"}, "--once takes no value"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"zqsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    const auto options = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
    if (c.error == nullptr) {
      EXPECT_TRUE(options.has_value()) << error;
    } else {
      EXPECT_FALSE(options.has_value());
      EXPECT_EQ(error, c.error);
    }
  }
  std::string error;
  const char* argv[] = {"zqsim", "--port", "L", "--once", "--eeprom=E.BIN", "--realtime"};
  const auto o = ParseCommandLine(6, argv, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, "L");
  EXPECT_EQ(o->eeprom, "E.BIN");
  EXPECT_TRUE(o->once && o->realtime);
}

}  // namespace
}  // namespace zqsim
