// romput: sends the boot program to a ZQ4729 in bootstrap mode, then programs
// or verifies its EEPROM with the user's S-record file over the same line.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/console.h"
#include "loader/dialogue.h"
#include "loader/script.h"
#include "loader/settings.h"

int main(int argc, char** argv) {
  zq::LoaderState state;
  std::string error;
  if (!zq::ReadSettings([](const char* name) { return std::getenv(name); }, state.Settings, error)) {
    std::fprintf(stderr, "romput: %s\n", error.c_str());
    return zq::kExitFailure;
  }
  // The verify look-out waits two character times, about 2 ms; the default
  // 50 us of timer slack on every such wait would slow a verify run by some percent.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  // A closed output pipe must not end the run before the port is restored.
  ::signal(SIGPIPE, SIG_IGN);
  // With arguments romput asks nothing: everything comes from the command line.
  if (argc > 1) return zq::RunScript(argc, argv, state.Settings);
  zq::Console console = zq::Console::ForStandardOutput();
  zq::Screen screen(console);
  zq::FdByteSource keys(STDIN_FILENO);
  zq::RawKeyboard keyboard(STDIN_FILENO);
  zq::TerminalLineInput terminalInput(keys);
  zq::PlainLineInput plainInput(keys);
  zq::LineInput& answers = keyboard.Active() ? static_cast<zq::LineInput&>(terminalInput) : plainInput;
  zq::SteadyClock clock;
  zq::PosixSerialDevice device;
  zq::SerialPort port(device, clock, state.Settings.IgnoreModemLines);
  zq::LoaderIo io{screen, answers, port, clock};
  int status = zq::RunLoader(state, io);
  port.Close();
  console.Flush();
  return status;
}
