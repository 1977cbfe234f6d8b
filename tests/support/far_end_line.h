#pragma once
// The far end of a test serial line: a pseudo-terminal whose device side the
// loader opens, while the test holds the master.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace zq::test_lines {

struct FarEndLine {
  int Master = -1;
  int Slave = -1;
  std::string DevicePath;
};

/// Opens the pair. The device side stays open in the test as well, so that the
/// loader's close between its stages is no hang-up; it is raw, so that nothing
/// is echoed or translated. Throws when the system has no pseudo-terminal.
inline FarEndLine OpenFarEndLine() {
  FarEndLine line;
  line.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.Master < 0 || ::grantpt(line.Master) != 0 || ::unlockpt(line.Master) != 0)
    throw std::runtime_error("no pty");
  line.DevicePath = ::ptsname(line.Master);
  line.Slave = ::open(line.DevicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.Slave < 0) throw std::runtime_error("no pty slave");
  struct termios settings {};
  ::tcgetattr(line.Slave, &settings);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B38400);
  ::cfsetospeed(&settings, B38400);
  ::tcsetattr(line.Slave, TCSANOW, &settings);
  return line;
}

}  // namespace zq::test_lines
