// romput's command line: what each option sets, and every refusal as the one
// line the user sees.
#include "loader/command_line.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace zq {
namespace {

// What one parse gave back, kept together so a test can look at the result, the message and the
// options.
struct Parsed {
  bool Ok;
  std::string Error;
  ScriptOptions Options;
};

// Takes the arguments without the program name, by value: the writable pointers in argv point into
// this copy and end with the call.
Parsed Parse(std::vector<std::string> words) {
  LoaderSettings settings;
  // The array counts from 0, so index 1 is COM2; "-p COM2" must therefore give /dev/ttyUSB1 in the
  // test below.
  settings.ComDevice[1] = "/dev/ttyUSB1";
  // The name goes in before any pointer is taken: a later insert would move the strings and leave
  // argv pointing at the wrong text.
  words.insert(words.begin(), "romput");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // Ends argv with a null as main's argv does; the count passed is words.size(), which leaves it
  // out.
  argv.push_back(nullptr);
  Parsed parsed;
  parsed.Ok = ParseScriptOptions(static_cast<int>(words.size()), argv.data(), settings, parsed.Options, parsed.Error);
  return parsed;
}

TEST(CommandLine, EveryOptionSetsItsField) {
  Parsed p = Parse({"-p", "COM2", "--port=/dev/ttyUSB0", "-m", "external", "--verify", "-b", "MY.BOO", "-q",
                    "--reply-timeout", "250", "--report-wait=20", "--ignore-modem-lines", "PROG.REC"});
  ASSERT_TRUE(p.Ok) << p.Error;
  const ScriptOptions& o = p.Options;
  // Devices holds what each port name stands for, PortNames the name as typed, both in the order
  // given.
  EXPECT_EQ(o.Devices, (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB0"}));
  EXPECT_EQ(o.PortNames, (std::vector<std::string>{"COM2", "/dev/ttyUSB0"}));
  EXPECT_EQ(o.Target, Memory::External);
  EXPECT_TRUE(o.Verify);
  EXPECT_FALSE(o.VerifyOnly);
  EXPECT_EQ(o.BootFile, "MY.BOO");
  EXPECT_TRUE(o.Quiet);
  // The option is in milliseconds and the setting in microseconds: 250 * 1000 = 250000.
  EXPECT_EQ(o.Settings.ReplyTimeoutMicros, 250000);
  EXPECT_EQ(o.Settings.ReportWaitMicros, 20000);
  EXPECT_TRUE(o.Settings.IgnoreModemLines);
  EXPECT_EQ(o.File, "PROG.REC");
}

TEST(CommandLine, DefaultsAreCom1AndTheInternalEeprom) {
  Parsed p = Parse({"PROG.REC"});
  ASSERT_TRUE(p.Ok) << p.Error;
  EXPECT_EQ(p.Options.Devices, (std::vector<std::string>{"/dev/ttyS0"}));
  EXPECT_EQ(p.Options.PortNames, (std::vector<std::string>{"COM1"}));
  EXPECT_EQ(p.Options.Target, Memory::Internal);
  EXPECT_EQ(p.Options.Settings.ReplyTimeoutMicros, 1000000);
}

TEST(CommandLine, HelpAndVersionNeedNoFile) {
  EXPECT_TRUE(Parse({"--help"}).Options.Help);
  EXPECT_TRUE(Parse({"-V"}).Options.Version);
}

TEST(CommandLine, RefusalsNameTheProblem) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  // The duplicate case rests on COM1 standing for /dev/ttyS0 by default: the two match as devices,
  // and the message names the later one as typed.
  const Case kCases[] = {
      {{"--bogus", "P.REC"}, "unknown option --bogus"},
      {{"-z", "P.REC"}, "unknown option -z"},
      {{"--ver", "P.REC"}, "ambiguous option --ver"},
      {{"--verify=yes", "P.REC"}, "option --verify takes no value"},
      {{"P.REC", "-p"}, "option -p needs a value"},
      {{"P.REC", "--memory"}, "option --memory needs a value"},
      {{"-m", "eeprom", "P.REC"}, "option --memory takes internal or external, not \"eeprom\""},
      {{"--reply-timeout", "0", "P.REC"}, "option --reply-timeout needs a number of milliseconds from 1 to 600000, not \"0\""},
      {{"--report-wait", "2x", "P.REC"}, "option --report-wait needs a number of milliseconds from 0 to 600000, not \"2x\""},
      {{"-p", "/dev/ttyS0", "-p", "COM1", "P.REC"}, "port COM1 given twice"},
      {{"--port=", "P.REC"}, "option --port needs a device"},
      {{"-p", "COM1"}, "no FILE to download"},
      {{"A.REC", "B.REC"}, "one FILE only; \"B.REC\" is one too many"},
      {{"--verify", "--verify-only", "P.REC"}, "--verify and --verify-only exclude each other"},
      {{"--echo", "-p", "a", "-p", "b", "P.REC"}, "--echo works with one --port only"},
  };
  for (const Case& c : kCases) {
    Parsed p = Parse(c.words);
    EXPECT_FALSE(p.Ok) << c.error;
    EXPECT_EQ(p.Error, c.error);
  }
}

TEST(CommandLine, ALinkToAPortGivenIsThatPortAgain) {
  std::string link = ::testing::TempDir() + "romput-null-link";
  // A link left by a run that stopped early would make symlink fail.
  std::remove(link.c_str());
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  EXPECT_EQ(Parse({"-p", "/dev/null", "-p", link, "P.REC"}).Error, "port " + link + " given twice");
  std::remove(link.c_str());
}

TEST(CommandLine, PortsUpToTheCapacity) {
  std::vector<std::string> words;
  // The bound is inclusive, which gives kPortCapacity + 1 ports, one too many.
  for (size_t i = 0; i <= kPortCapacity; ++i) {
    words.push_back("-p");
    words.push_back("/dev/link" + std::to_string(i));
  }
  words.push_back("P.REC");
  EXPECT_EQ(Parse(words).Error, "at most 32 ports at once");
  // Takes out the last "-p" and its device, just before P.REC, leaving exactly kPortCapacity
  // ports.
  words.erase(words.end() - 3, words.end() - 1);
  EXPECT_TRUE(Parse(words).Ok);
}

}  // namespace
}  // namespace zq
