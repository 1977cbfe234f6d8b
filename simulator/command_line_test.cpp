// zqsim's command line: the forms it takes and the errors it names.
#include "simulator/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqsim {
namespace {

// The help says where --realtime works, as the manual page does.
TEST(CommandLine, HelpTellsWhereRealtimeWorks) {
  // The match includes the padding and the line break, and a failure prints the whole help.
  EXPECT_NE(std::string(HelpText()).find("  --realtime       with --port or --run: simulated time never runs ahead\n"
                                         "                   of the wall clock\n"),
            std::string::npos)
      << HelpText();
}

// The table checks acceptance or the exact message; the values that end up in Options are checked
// only for the one line after the loop.
TEST(CommandLine, FormsAndErrors) {
  // The arguments leave out the program's name, and a null error marks a line that must be
  // accepted.
  struct Case { std::vector<const char*> args; const char* error; };
  // Some lines break more than one rule and so fix the order of the checks: "--dap --run internal"
  // also lacks --eeprom, yet expects the adapter's message. Others sit on a limit: port 65535
  // passes and 65536 fails, and $100 is 256, one more than a byte holds.
  const Case cases[] = {
      {{"--port", "L", "--once", "--eeprom=E.BIN", "--external", "X.BIN"}, nullptr},
      {{"--boot", "B.BOO", "--steps", "100", "--trace", "T.TXT"}, nullptr},
      {{}, "give --port LINK, --boot FILE or --run MODE"},
      {{"--port", "L", "--boot", "B"}, "give either --port LINK or --boot FILE"},
      {{"--port"}, "--port needs a value"},
      {{"--boot", "B", "--steps", "0"}, "--steps needs a positive number of instructions"},
      {{"--boot", "B", "--steps", "12x"}, "--steps needs a positive number of instructions"},
      {{"--port", "L", "--steps", "5"}, "--steps works with --boot, or --run without --port"},
      {{"--run", "external", "--external", "X.BIN", "--time", "100ms", "--vcd", "P.VCD", "--config", "$09"}, nullptr},
      {{"--run", "internal", "--eeprom", "E.BIN", "--port", "L", "--pins", "P.TXT"}, nullptr},
      {{"--run", "internal", "--eeprom", "E.BIN", "--input", "IN.TXT", "--steps", "9", "--realtime"}, nullptr},
      {{"--run", "rom", "--eeprom", "E.BIN"}, "--run takes internal or external"},
      {{"--run", "internal", "--external", "X.BIN"}, "--run internal needs --eeprom FILE"},
      {{"--run", "external", "--eeprom", "E.BIN"}, "--run external needs --external FILE"},
      {{"--run", "internal", "--eeprom", "E", "--boot", "B"}, "--boot and --run exclude each other"},
      {{"--run", "internal", "--eeprom", "E", "--port", "L", "--input", "I"}, "--input works with --run without --port only"},
      {{"--run", "internal", "--eeprom", "E", "--port", "L", "--once"}, "--once ends a download session: not with --run"},
      {{"--boot", "B", "--config", "13"}, "--config and --input work with --run only"},
      {{"--run", "internal", "--eeprom", "E", "--config", "$100"}, "--config needs a byte ($0D, 0x0D or 13)"},
      {{"--run", "internal", "--eeprom", "E", "--time", "5 ms"}, "--time needs a duration such as 500ms, 2s or 1000000cycles"},
      {{"--run", "internal", "--eeprom", "E", "--time", "0s"}, "--time needs a duration such as 500ms, 2s or 1000000cycles"},
      {{"--boot", "B", "--once"}, "--once works with --port only"},
      {{"--boot", "B", "--realtime"}, "--realtime works with --port or --run only"},
      {{"--port", "L", "--fast"}, "unknown option --fast"},
      {{"--once=1", "--port", "L"}, "--once takes no value"},
      {{"--dap"}, nullptr},
      {{"--dap-port=0"}, nullptr},
      {{"--dap-port", "65535"}, nullptr},
      {{"--dap-port", "65536"}, "--dap-port needs a port number from 0 (any free port) to 65535"},
      {{"--dap-port", "-1"}, "--dap-port needs a port number from 0 (any free port) to 65535"},
      {{"--dap", "--dap-port", "9"}, "--dap and --dap-port exclude each other"},
      {{"--dap", "--run", "internal"}, "--dap and --dap-port take the program's options from the editor's launch request"},
  };
  for (const Case& c : cases) {
    // The parser starts at index 1, so a name has to fill the first place; the case without
    // arguments then passes a count of 1.
    std::vector<const char*> argv = {"zqsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A new string for each case matters: the parser does not clear it, and a text left by an
    // earlier case would make the plain "--dap" line fail.
    std::string error;
    const auto options = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
    if (c.error == nullptr) {
      // The parser's message is printed if a good line is refused.
      EXPECT_TRUE(options.has_value()) << error;
    } else {
      EXPECT_FALSE(options.has_value());
      // The whole text is compared, so rewording a message means changing the table as well.
      EXPECT_EQ(error, c.error);
    }
  }
  std::string error;
  // One value is a separate word and one is attached with an equals sign, to show that both forms
  // reach their fields.
  const char* argv[] = {"zqsim", "--port", "L", "--once", "--eeprom=E.BIN", "--realtime"};
  // The 6 is the number of words in argv, counted by hand, and must follow any change to the
  // array.
  const auto o = ParseCommandLine(6, argv, error);
  // ASSERT leaves the test here on failure, as the lines below read through the optional.
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, "L");
  EXPECT_EQ(o->eeprom, "E.BIN");
  EXPECT_TRUE(o->once && o->realtime);
}

}  // namespace
}  // namespace zqsim
