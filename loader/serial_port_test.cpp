/*
 * Runs PosixSerialDevice, and SerialPort on top of it, against real pseudo-terminals, so settings,
 * exclusive use and hang-ups come from the kernel. The test keeps the master side, where it reads
 * the slave's settings and plays the far end of the line, while the device under test opens the
 * slave by its path. Each test builds its own Pty, so no line state passes between them.
 */
#include "loader/serial_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/loader/run_romput.h"

namespace zq {
namespace {

/// A pseudo-terminal whose slave side the device under test opens.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    // The slave can be opened only once it has been granted and unlocked.
    slavePath = ::ptsname(master);
    // The master side reports the slave's settings.
    holder = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (holder >= 0) ::close(holder);
    if (master >= 0) ::close(master);
  }
  struct termios Settings() const {
    struct termios settings {};
    ::tcgetattr(master, &settings);
    return settings;
  }
  int master = -1;
  // Keeps the slave side open after the device under test closes its own descriptor.
  int holder = -1;
  std::string slavePath;
};

TEST(PosixSerialDevice, OpensRawAtTheSpeedAskedAndRestoresOnClose) {
  Pty pty;
  struct termios before = pty.Settings();
  // Echo must be on beforehand, or finding it off after the open would prove nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);
  PosixSerialDevice device;
  ASSERT_TRUE(device.Open(pty.slavePath, 1200).Ok());
  struct termios open = pty.Settings();
  EXPECT_EQ(cfgetospeed(&open), B1200);
  EXPECT_EQ(cfgetispeed(&open), B1200);
  EXPECT_EQ(open.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(open.c_oflag & OPOST, 0u);
  EXPECT_EQ(open.c_iflag & (ICRNL | IXON | IXOFF), 0u);
  // CSIZE masks the whole size field, so one comparison covers eight data bits, no parity, one
  // stop bit and no hardware flow control.
  EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  // A pseudo-terminal has no modem lines: it counts as ready.
  EXPECT_FALSE(device.ReadModemLines().Known);
  device.Close();
  struct termios after = pty.Settings();
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(PosixSerialDevice, OpenFailuresNameTheReason) {
  testing::ScratchFolder folder;
  std::string plainFile = folder.Write("notatty", "x");
  Pty pty;
  PosixSerialDevice holder;
  // Stays open through the loop, which makes the third case Busy; the plain descriptor inside Pty
  // does not block this open.
  ASSERT_TRUE(holder.Open(pty.slavePath, 9600).Ok());
  struct Case {
    std::string path;
    OpenError error;
    std::string reason;
  };
  const Case kCases[] = {
      {"/dev/no-such-tty", OpenError::NoDevice, "no such device"},
      {plainFile, OpenError::NotSerial, "not a serial device"},
      {pty.slavePath, OpenError::Busy, "busy, in use by another program"},
  };
  for (const Case& c : kCases) {
    PosixSerialDevice device;
    OpenResult result = device.Open(c.path, 9600);
    EXPECT_EQ(result.Error, c.error) << c.path;
    EXPECT_EQ(PortOpenErrorText("COM2", c.path, result), "Can't open COM2 (" + c.path + "): " + c.reason);
  }
  // The result is built by hand because a real refusal depends on the user running the test.
  EXPECT_EQ(PortOpenErrorText("COM1", "/dev/gone", {OpenError::PermissionDenied, EACCES}),
            "Can't open COM1 (/dev/gone): permission denied; you must be in the group that owns the device "
            "(dialout): sudo usermod -aG dialout $USER, then log in again");
}

TEST(PosixSerialDevice, CarriesBytesBothWaysAndSeesAHangUp) {
  Pty pty;
  PosixSerialDevice device;
  ASSERT_TRUE(device.Open(pty.slavePath, 9600).Ok());
  ASSERT_EQ(device.Write('Q', 100000), IoStatus::Ok);
  char got = 0;
  ASSERT_EQ(::read(pty.master, &got, 1), 1);
  EXPECT_EQ(got, 'Q');
  uint8_t byte = 0;
  EXPECT_EQ(device.Read(byte), IoStatus::TimedOut);
  EXPECT_EQ(device.WaitReadable(1000), IoStatus::TimedOut);
  // termios with PARMRK doubles a received 0xFF; the reads below demand a single one, then 'z'.
  ASSERT_EQ(::write(pty.master, "\xFFz", 2), 2);
  EXPECT_EQ(device.WaitReadable(1000000), IoStatus::Ok);
  EXPECT_EQ(device.Read(byte), IoStatus::Ok);
  EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(device.Read(byte), IoStatus::Ok);
  EXPECT_EQ(byte, 'z');
  ::close(pty.holder);
  // Marked closed so that the destructor does not close the same number twice.
  pty.holder = -1;
  ::close(pty.master);
  pty.master = -1;
  // A hang-up may show as readable or as failed, but must not use up the wait; the read then has
  // to report Failed.
  EXPECT_NE(device.WaitReadable(1000000), IoStatus::TimedOut);
  EXPECT_EQ(device.Read(byte), IoStatus::Failed);
}

TEST(SerialPort, DiscardsUntilTheLineIsQuiet) {
  Pty pty;
  PosixSerialDevice device;
  SteadyClock clock;
  SerialPort port(device, clock, false);
  ASSERT_TRUE(port.Open(pty.slavePath, 1200).Ok());
  ASSERT_EQ(::write(pty.master, "echoes", 6), 6);
  int64_t started = clock.NowMicros();
  port.DiscardUntilQuiet(50000, 3000000);
  // The six bytes are followed by at least 50 ms of silence before the call may return.
  EXPECT_GE(clock.NowMicros() - started, 50000);
  uint8_t byte = 0;
  EXPECT_EQ(port.ReadChar(byte, 0), IoStatus::TimedOut);
}

}  // namespace
}  // namespace zq
