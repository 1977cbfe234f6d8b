#pragma once
// The far end of a test serial line: a pseudo-terminal whose device side the
// loader opens, while the test holds the master.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace zq::test_lines {

struct FarEndLine {
  int Master = -1;
  int Slave = -1;
  std::string DevicePath;  // a link to the pseudo-terminal, in a folder of its own
};

/// Unplugs the device: removes the link and its folder. A loader that opens
/// the line again then finds no device, and never the pseudo-terminal of the
/// same number that another test running at the same time got next.
inline void RemoveDeviceLink(const std::string& devicePath) {
  if (devicePath.empty()) return;
  ::unlink(devicePath.c_str());
  ::rmdir(devicePath.substr(0, devicePath.rfind('/')).c_str());
}

/// Opens the pair and links it (see RemoveDeviceLink). The device side stays
/// open in the test as well, so that the loader's close between its stages is
/// no hang-up; it is raw, so that nothing is echoed or translated. Throws when the system has no pseudo-terminal.
inline FarEndLine OpenFarEndLine() {
  FarEndLine line;
  line.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.Master < 0 || ::grantpt(line.Master) != 0 || ::unlockpt(line.Master) != 0)
    throw std::runtime_error("no pty");
  const std::string device = ::ptsname(line.Master);
  line.Slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.Slave < 0) throw std::runtime_error("no pty slave");
  char folder[] = "/tmp/zq-line-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no folder for the line's link");
  // Open to every user, for the cases that run the loader as nobody; the link
  // keeps the device's own name (the number), which the loader shows.
  ::chmod(folder, 0755);
  line.DevicePath = std::string(folder) + device.substr(device.rfind('/'));
  if (::symlink(device.c_str(), line.DevicePath.c_str()) != 0) throw std::runtime_error("no link to the line");
  struct termios settings {};
  ::tcgetattr(line.Slave, &settings);
  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B38400);
  ::cfsetospeed(&settings, B38400);
  ::tcsetattr(line.Slave, TCSANOW, &settings);
  return line;
}

}  // namespace zq::test_lines
