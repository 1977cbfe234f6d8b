// The monitor driven by --commands against a small boot image: every command
// in one whole-output session (a breakpoint on a name, finish out of a nested
// call, a watchpoint on a register write, bad commands), and back over 10 000
// instructions giving exactly the state of a run stopped there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <string>
#include <vector>

#include "tests/hardening/program_run.h"

namespace zqsim {
namespace {

using zq::hardening::Launch;
using zq::hardening::Outcome;
using zq::hardening::Scratch;

const std::string kFixtures = ZQ_SOURCE_DIR "/tests/simulator/monitor/";

std::string Stdout(const std::string& commands, Scratch& scratch) {
  scratch.Write("CMD.TXT", commands);
  // The end report goes to standard error, after the monitor's last line.
  const Outcome out = zq::hardening::RunProgram(
      Launch{ZQ_BIN_DIR "/zqsim", {"--boot", kFixtures + "MON.BOO", "--monitor", "--commands", "CMD.TXT"}, scratch.Path()});
  EXPECT_EQ(out.ExitStatus, 0) << out.Output;
  return out.Output.substr(0, out.Output.find("zqsim: loaded:"));
}

TEST(Monitor, EveryCommandInOneSession) {
  const Outcome out = zq::hardening::RunProgram(
      Launch{ZQ_BIN_DIR "/zqsim", {"--boot", "MON.BOO", "--monitor", "--commands", "SESSION.CMD"}, kFixtures});
  EXPECT_EQ(out.ExitStatus, 0);
  const std::string expected = zq::hardening::RunProgram(Launch{"/bin/cat", {kFixtures + "SESSION.OUT"}, ""}).Output;
  EXPECT_EQ(out.Output.substr(0, expected.size()), expected);
  EXPECT_NE(out.Output.find("zqsim: stopped by the monitor at $0017\n"), std::string::npos) << out.Output;
}

// At the source: a line table (--lines) of a program with an include, a
// macro, a subroutine and the real-time interrupt; line breakpoints (one moved
// to the next line with code), list, stepping by line over and into the macro
// call and the subroutine, the call stack through the interrupt, finish, back
// by line (into and over), reverse to the previous breakpoint, conditions,
// a watchpoint's bytes, expressions, the chip's register under io. where the
// program's own PORTA is an offset, set's forms, the short forms and help.
TEST(Monitor, AtTheSourceLevel) {
  Scratch scratch;
  for (const char* name : {"SRC.ASC", "SRCDEFS.INC"})
    scratch.Write(name, zq::hardening::RunProgram(Launch{"/bin/cat", {kFixtures + name}, ""}).Output);
  const Outcome assembled =
      zq::hardening::RunProgram(Launch{ZQ_BIN_DIR "/zqtran", {"--debug", "SRC.DBG", "SRC;B"}, scratch.Path()});
  ASSERT_EQ(assembled.ExitStatus, 0) << assembled.Output;
  const Outcome out = zq::hardening::RunProgram(Launch{
      ZQ_BIN_DIR "/zqsim", {"--boot", "SRC.BOO", "--monitor", "--lines", "SRC.DBG", "--commands", kFixtures + "SOURCE.CMD"},
      scratch.Path()});
  EXPECT_EQ(out.ExitStatus, 0);
  const std::string expected = zq::hardening::RunProgram(Launch{"/bin/cat", {kFixtures + "SOURCE.OUT"}, ""}).Output;
  EXPECT_EQ(out.Output.substr(0, expected.size()), expected);
}

// A commands file ends however its program runs: --steps, --time, or the
// default step limit of a run without the monitor; back still works after.
TEST(Monitor, ACommandsFileObeysTheLimits) {
  struct Case {
    std::vector<std::string> options;
    std::string stop, report;
  };
  for (const Case& c : std::vector<Case>{
           {{"--steps", "1000"}, "the --steps given have run: $0018", "zqsim: stopped after 1000 instructions (--steps)"},
           {{"--time", "1ms"}, "the --time given has passed: $0015", "ms of simulated time (--time)\n"},
           {{}, "the --steps given have run: $0018", "zqsim: stopped after 10000000 instructions (--steps)"}}) {
    SCOPED_TRACE(c.stop);
    std::vector<std::string> args = {"--boot", "MON.BOO", "--monitor", "--commands", "LIMITS.CMD"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Scratch scratch;
    for (const char* name : {"MON.BOO"}) scratch.Write(name, zq::hardening::RunProgram(Launch{"/bin/cat", {kFixtures + name}, ""}).Output);
    scratch.Write("LIMITS.CMD", "continue\ncontinue\nquit\n");
    const Outcome out = zq::hardening::RunProgram(Launch{ZQ_BIN_DIR "/zqsim", args, scratch.Path()});
    EXPECT_EQ(out.ExitStatus, 0);
    EXPECT_NE(out.Output.find("(zqsim) continue\n" + c.stop), std::string::npos) << out.Output;
    EXPECT_NE(out.Output.find("(zqsim) continue\nerror: the run is over ("), std::string::npos) << out.Output;
    EXPECT_NE(out.Output.find(c.report), std::string::npos) << out.Output;
  }
}

// --symbols and --lines on the command line; a line table that cannot be read ends zqsim.
TEST(Monitor, NamesAndLinesFromTheCommandLine) {
  Outcome out = zq::hardening::RunProgram(
      Launch{ZQ_BIN_DIR "/zqsim", {"--boot", "MON.BOO", "--monitor", "--symbols", "MON.MAP"}, kFixtures, "break INNER\n"});
  EXPECT_EQ(out.ExitStatus, 0);
  EXPECT_NE(out.Output.find("(zqsim) break INNER\nbreakpoint 1 at $0015 INNER\n"), std::string::npos) << out.Output;
  out = zq::hardening::RunProgram(
      Launch{ZQ_BIN_DIR "/zqsim", {"--boot", "MON.BOO", "--monitor", "--lines", "NONE.DBG"}, kFixtures, "quit\n"});
  EXPECT_EQ(out.ExitStatus, 2);
  EXPECT_EQ(out.Output, "zqsim: NONE.DBG: cannot open the line table\n");
  out = zq::hardening::RunProgram(Launch{ZQ_BIN_DIR "/zqsim", {"--boot", "MON.BOO", "--lines", "MON.DBG"}, kFixtures});
  EXPECT_EQ(out.ExitStatus, 2);
  EXPECT_NE(out.Output.find("--lines works with --monitor only"), std::string::npos) << out.Output;
}

TEST(Monitor, BackGivesExactlyTheEarlierState) {
  Scratch scratch;
  const std::string look = "regs\nmem 0 256\ncycles\nmem $1000 64\n";
  const std::string stopped = Stdout("step 5000\n" + look, scratch);
  const std::string back = Stdout("step 15000\nback 10000\n" + look, scratch);
  auto after = [](const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(text.find('\n', at) + 1);
  };
  const std::string a = after(stopped, "(zqsim) step 5000");
  const std::string b = after(back, "(zqsim) back 10000");
  ASSERT_FALSE(a.empty());
  // The stop lines differ in their reason only.
  EXPECT_EQ(a.substr(a.find(':')), b.substr(b.find(':')));
  EXPECT_NE(b.find("5000 instructions"), std::string::npos) << b;
  // What set and poke changed is part of the past: back lands after them, one more before.
  const std::string changed = Stdout("step 100\npoke $40 $77\nset x $1234\nstep 200\nback 200\nmem $40 1\nback 1\nmem $40 1\n", scratch);
  EXPECT_NE(changed.find("back 200: $0018  BNE $0017  A=06 B=00 X=1234 Y=0000 S=00FB C=D4\n(zqsim) mem $40 1\n$0040  77 "),
            std::string::npos) << changed;
  EXPECT_NE(changed.find("back 1: $0017  DECB  A=06 B=01 X=0000 Y=0000 S=00FB C=D0\n(zqsim) mem $40 1\n$0040  06 "),
            std::string::npos) << changed;
  // Farther back than the history reaches is one line, and the monitor goes on.
  const std::string tooFar = Stdout("step 10\nback 11\nregs\n", scratch);
  EXPECT_NE(tooFar.find("error: the history reaches 10 instructions back\n(zqsim) regs\nA="), std::string::npos) << tooFar;
}

TEST(Monitor, IoShowsTheRegistersWithTheirBits) {
  Scratch scratch;
  const std::string out = Stdout("io tflg2 SPCR HPRIO\nio NOPE\nio\n", scratch);
  EXPECT_NE(out.find("(zqsim) io tflg2 SPCR HPRIO\n"
                     "TFLG2   $1025  $00\n"
                     "SPCR    $1028  $04  CPHA  (E/2, mode 1)\n"
                     "HPRIO   $103C  $C6  RBOOT SMOD PSEL2 PSEL1  (promoted: IRQ)\n"
                     "(zqsim) io NOPE\n"
                     "error: no such register: NOPE (PORTA, TFLG1, SPCR, ADCTL, ...)\n"
                     "(zqsim) io\n"
                     "PORTA   $1000  $00\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("CONFIG  $103F  $0D  NOSEC NOCOP EEON\n"), std::string::npos) << out;
}

TEST(Monitor, CommandsFileMissingAndOptionsAlone) {
  Scratch scratch;
  Outcome out = zq::hardening::RunProgram(
      Launch{ZQ_BIN_DIR "/zqsim", {"--boot", kFixtures + "MON.BOO", "--monitor", "--commands", "NONE.TXT"}, scratch.Path()});
  EXPECT_EQ(out.ExitStatus, 2);
  EXPECT_NE(out.Output.find("zqsim: cannot read NONE.TXT: No such file or directory"), std::string::npos) << out.Output;
  out = zq::hardening::RunProgram(
      Launch{ZQ_BIN_DIR "/zqsim", {"--boot", kFixtures + "MON.BOO", "--commands", "NONE.TXT"}, scratch.Path()});
  EXPECT_EQ(out.ExitStatus, 2);
  EXPECT_NE(out.Output.find("--commands works with --monitor only"), std::string::npos);
  // Commands from a pipe, the end of input as quit.
  out = zq::hardening::RunProgram(Launch{ZQ_BIN_DIR "/zqsim", {"--boot", kFixtures + "MON.BOO", "--monitor"},
                                         scratch.Path(), "step\n"});
  EXPECT_EQ(out.ExitStatus, 0);
  EXPECT_NE(out.Output.find("(zqsim) step\nstep: $0003  CLR $0040"), std::string::npos) << out.Output;
}

}  // namespace
}  // namespace zqsim

namespace zqsim {
namespace {

// On a terminal: the prompt with line editing, Ctrl-C stopping a program
// that runs for ever, a second Ctrl-C at the prompt ending zqsim with its
// report, the terminal's settings as they were.
TEST(Monitor, OnATerminal) {
  zq::hardening::TerminalRun run(Launch{ZQ_BIN_DIR "/zqsim", {"--boot", kFixtures + "MON.BOO", "--monitor"}, kFixtures});
  ASSERT_TRUE(run.WaitFor("stopped before the first instruction: $0000  LDS #$00FF")) << run.Output();
  ASSERT_TRUE(run.WaitFor("(zqsim) "));
  run.Type("stpe\x08\x08" "ep\r");
  ASSERT_TRUE(run.WaitFor("step: $0003  CLR $0040")) << run.Output();
  // Enter alone steps again.
  run.Type("\r");
  ASSERT_TRUE(run.WaitFor("step: $0006  BSR $0012")) << run.Output();
  // A breakpoint whose condition never holds stops the run often: Ctrl-C still pauses it.
  run.Type("break $0017 if B=9\r");
  ASSERT_TRUE(run.WaitFor("breakpoint 1 at $0017")) << run.Output();
  run.Type("continue\r");
  ::usleep(300'000);
  run.Type("\x03");
  ASSERT_TRUE(run.WaitFor("interrupted: $00")) << run.Output();
  ASSERT_TRUE(run.WaitFor("(zqsim) "));
  run.Type("\x03");
  const Outcome out = run.Finish();
  EXPECT_EQ(out.ExitStatus, 0) << out.Output;
  EXPECT_NE(out.Output.find("zqsim: interrupted"), std::string::npos) << out.Output;
  EXPECT_TRUE(run.SettingsRestored());
}

// SIGTERM (and SIGHUP) during a continue end zqsim as they end any run; only Ctrl-C pauses.
TEST(Monitor, TerminationDuringAContinueEndsTheRun) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    zq::hardening::TerminalRun run(Launch{ZQ_BIN_DIR "/zqsim", {"--boot", kFixtures + "MON.BOO", "--monitor"}, kFixtures});
    ASSERT_TRUE(run.WaitFor("(zqsim) ")) << run.Output();
    run.Type("break $0017 if B=9\r");
    ASSERT_TRUE(run.WaitFor("breakpoint 1 at $0017")) << run.Output();
    run.Type("continue\r");
    ::usleep(300'000);
    ::kill(run.Pid(), signal);
    const Outcome out = run.Finish();
    EXPECT_FALSE(out.TimedOut) << out.Output;
    EXPECT_EQ(out.ExitStatus, 0) << out.Output;
    EXPECT_NE(out.Output.find("zqsim: interrupted"), std::string::npos) << out.Output;
    EXPECT_TRUE(run.SettingsRestored());
  }
}

}  // namespace
}  // namespace zqsim

namespace zqsim {
namespace {

// An application reading the characters of --input: back 30 000 gives the
// chip of a run stopped there, the stimulus's place and the report included.
TEST(Monitor, BackWithTheInputOfAnApplication) {
  Scratch scratch;
  // $B600: LDS #$FF; LDX #0; BAUD := $30; SCCR2 := $0C; then each character
  // received goes to 0,X, X from $00 to $7F and round again.
  const std::string program(
      "\x8E\x00\xFF\xCE\x00\x00\x86\x30\xB7\x10\x2B\x86\x0C\xB7\x10\x2D\xB6\x10\x2E\x84\x20\x27\xF9"
      "\xB6\x10\x2F\xA7\x00\x08\x8C\x00\x80\x26\xEE\xCE\x00\x00\x20\xE9", 39);
  std::string input;
  for (int i = 0; i < 300; ++i) input += static_cast<char>(i * 7);
  scratch.Write("IN.BIN", input);
  const std::string look = "regs\nmem 0 128\ncycles\nmem $1028 8\n";
  auto session = [&](const std::string& commands, const std::string& marker) {
    scratch.Write("E.BIN", program + std::string(512 - program.size(), '\xFF'));
    scratch.Write("CMD.TXT", commands + look);
    const Outcome out = zq::hardening::RunProgram(Launch{
        ZQ_BIN_DIR "/zqsim",
        {"--run", "internal", "--eeprom", "E.BIN", "--input", "IN.BIN", "--monitor", "--commands", "CMD.TXT"},
        scratch.Path()});
    const size_t at = out.Output.find(marker);
    return at == std::string::npos ? out.Output : out.Output.substr(out.Output.find(':', at));
  };
  const std::string stopped = session("step 30000\n", "\nstep: ");
  const std::string back = session("step 60000\nback 30000\n", "\nback 30000: ");
  EXPECT_EQ(back, stopped);
  // The first character too arrives whole at the 9600 baud the program set.
  EXPECT_NE(stopped.find("$0000  00 07 0E 15"), std::string::npos) << stopped;
  EXPECT_NE(stopped.find("zqsim: 30000 instructions in"), std::string::npos) << stopped;
}

}  // namespace
}  // namespace zqsim

namespace zqsim {
namespace {

// With --port: the monitor stops before the boot program's first instruction,
// romput programs the EEPROM, --once's end of the session is the end of the
// run, and back still goes into the session.
TEST(Monitor, OnTheLineWithTheLoader) {
  Scratch scratch;
  scratch.Write("P.REC", "S107B6000102030438\r\nS9030000FC\r\n");
  scratch.Write("CMD.TXT", "continue\ncontinue\nback 100\nquit\n");
  const std::string link = scratch.File("ttyZQ");
  Launch sim{ZQ_BIN_DIR "/zqsim", {"--port", link, "--once", "--eeprom", "EE.BIN", "--monitor", "--commands", "CMD.TXT"},
             scratch.Path()};
  Outcome simulated;
  std::thread runner([&] { simulated = zq::hardening::RunProgram(sim); });
  for (int i = 0; i < 200 && !scratch.Exists("ttyZQ"); ++i) ::usleep(20'000);
  const Outcome loaded = zq::hardening::RunProgram(Launch{ZQ_BIN_DIR "/romput", {"--port", link, "P.REC"}, scratch.Path()});
  runner.join();
  EXPECT_EQ(loaded.ExitStatus, 0) << loaded.Output;
  EXPECT_EQ(simulated.ExitStatus, 0) << simulated.Output;
  for (const char* line : {"stopped before the first instruction: $0000  LDX #$1000",
                           "(zqsim) continue\nthe loader closed the line after its session: $",
                           "(zqsim) continue\nerror: the run is over (the loader closed the line after its session); back, or quit\n",
                           "(zqsim) back 100\nback 100: $", "zqsim: internal EEPROM: 4 bytes programmed in $B600-$B603\n"})
    EXPECT_NE(simulated.Output.find(line), std::string::npos) << line << "\n" << simulated.Output;
  EXPECT_EQ(scratch.Read("EE.BIN").substr(0, 5), std::string("\x01\x02\x03\x04\xFF", 5));
}

}  // namespace
}  // namespace zqsim
