/*
 * Drives a serial line on Linux in two layers. The lower one owns the descriptor: it claims the
 * device, sets it raw, moves single bytes without blocking and turns errno values into status
 * codes. The upper one adds time: it looks at CTS and DSR before a character goes out and holds
 * reads to a deadline by its clock. A port must be opened before any transfer, and closing puts
 * the old terminal settings back.
 */
#include "loader/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/console.h"

namespace zq {
namespace {

speed_t SpeedFor(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    default: return B9600;
  }
}

OpenError ErrorFor(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return OpenError::NoDevice;
    case EACCES:
    case EPERM: return OpenError::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK: return OpenError::Busy;
    case ENOTTY: return OpenError::NotSerial;
    default: return OpenError::Other;
  }
}

void MakeRaw(struct termios& settings, int baud) {
  // Left on, ICRNL would turn a received $0D into $0A, and IXON would swallow $11 and $13 as flow
  // control.
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                             IXON | IXOFF | IXANY | INPCK);
  // Parity errors on reception are ignored, as the target link expects.
  settings.c_iflag |= IGNPAR;
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Eight data bits, no parity, one stop bit. With CRTSCTS off the driver doesn't hold output for
  // CTS; SerialPort looks at that line itself.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  // With VMIN 0 an empty read would return 0, which is how a hang-up shows;
  // VMIN 1 on the non-blocking descriptor makes it EAGAIN instead.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, SpeedFor(baud));
  cfsetospeed(&settings, SpeedFor(baud));
}

int PollMillis(int64_t micros) {
  if (micros <= 0) return 0;
  // Rounds up, so that 1 to 999 microseconds become 1 millisecond and not a wait of 0, which would
  // spin.
  return static_cast<int>((micros + 999) / 1000);
}

struct timespec SpanOf(int64_t micros) {
  struct timespec span {};
  // ppoll refuses a negative time with EINVAL. 2500000 gives 2 seconds and 500000000 nanoseconds.
  if (micros < 0) micros = 0;
  span.tv_sec = static_cast<time_t>(micros / 1000000);
  span.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  return span;
}

}  // namespace

PosixSerialDevice::~PosixSerialDevice() { Close(); }

OpenResult PosixSerialDevice::Open(const std::string& path, int baud) {
  Close();
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {ErrorFor(errno), errno};
  struct termios saved {};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return {OpenError::NotSerial, ENOTTY};
  }
  // Another program holding the port (with TIOCEXCL or a lock) makes it busy.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    int error = errno;
    ::close(fd);
    return {OpenError::Busy, error};
  }
  // Comes before the first change to the port, so that the failure path below and Close can put
  // the old settings back.
  RememberTerminalSettings(fd, saved);
  struct termios raw = saved;
  MakeRaw(raw, baud);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int error = errno;
    RestoreTerminalSettings(fd);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return {ErrorFor(error), error};
  }
  // Set once nothing more can make the open fail: after an earlier return fd_ is still -1 and
  // Close does nothing.
  fd_ = fd;
  ::tcflush(fd_, TCIFLUSH);
  int lines = TIOCM_DTR | TIOCM_RTS;
  // A device without such lines, like a pseudo-terminal, still opens; the failure is just noted,
  // for ReadModemLines.
  modemLinesKnown_ = ::ioctl(fd_, TIOCMBIS, &lines) == 0;
  struct serial_icounter_struct counts {};
  countsKnown_ = ::ioctl(fd_, TIOCGICOUNT, &counts) == 0;
  // The starting sum, so that errors from before the open aren't charged to the first byte read.
  errorCount_ = counts.frame + counts.overrun + counts.brk + counts.buf_overrun;
  return {};
}

void PosixSerialDevice::Close() {
  if (fd_ < 0) return;
  // The lines are dropped and the settings restored while the descriptor is still valid; fd_ = -1
  // then makes a second call do nothing.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIC, &lines);
  RestoreTerminalSettings(fd_);
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

ModemLines PosixSerialDevice::ReadModemLines() {
  int lines = 0;
  if (fd_ < 0 || !modemLinesKnown_ || ::ioctl(fd_, TIOCMGET, &lines) != 0) return {};
  return {true, (lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0};
}

IoStatus PosixSerialDevice::Write(uint8_t byte, int64_t timeoutMicros) {
  if (fd_ < 0) return IoStatus::Failed;
  // Tries the write first and polls when the byte wasn't taken. Ok means the driver has the byte,
  // not that it has gone out; Drain waits for that.
  for (;;) {
    ssize_t written = ::write(fd_, &byte, 1);
    if (written == 1) return IoStatus::Ok;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) return IoStatus::Failed;
    struct pollfd wanted {fd_, POLLOUT, 0};
    int ready = ::poll(&wanted, 1, PollMillis(timeoutMicros));
    if (ready == 0) return IoStatus::TimedOut;
    if (ready < 0 && errno != EINTR) return IoStatus::Failed;
    if (ready > 0 && (wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return IoStatus::Failed;
  }
}

IoStatus PosixSerialDevice::WaitReadable(int64_t timeoutMicros) {
  if (fd_ < 0) return IoStatus::Failed;
  struct pollfd wanted {fd_, POLLIN, 0};
  // ppoll, because the verify look-out waits about two milliseconds, finer than poll's unit.
  struct timespec span = SpanOf(timeoutMicros);
  int ready = ::ppoll(&wanted, 1, &span, nullptr);
  // An interrupted wait counts as a timeout; ReadChar checks its own deadline and waits again.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return IoStatus::TimedOut;
  if (ready < 0) return IoStatus::Failed;
  // Tested before a hang-up counts as failure, so bytes that came in before the other end closed
  // can still be read.
  if ((wanted.revents & POLLIN) != 0) return IoStatus::Ok;
  return IoStatus::Failed;
}

bool PosixSerialDevice::LineErrorSinceLastRead() {
  if (!countsKnown_) return false;
  struct serial_icounter_struct counts {};
  if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) return false;
  // The counters belong to the port, not to a byte, so an error may be charged to a byte queued
  // ahead of the bad one. Parity errors are left out, in line with IGNPAR.
  int total = counts.frame + counts.overrun + counts.brk + counts.buf_overrun;
  bool changed = total != errorCount_;
  errorCount_ = total;
  return changed;
}

IoStatus PosixSerialDevice::Read(uint8_t& byte) {
  if (fd_ < 0) return IoStatus::Failed;
  for (;;) {
    ssize_t got = ::read(fd_, &byte, 1);
    if (got == 1) return LineErrorSinceLastRead() ? IoStatus::LineError : IoStatus::Ok;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return IoStatus::TimedOut;
    // End of file: the other end hung up (a pseudo-terminal whose master closed).
    return IoStatus::Failed;
  }
}

IoStatus PosixSerialDevice::Drain() {
  if (fd_ < 0) return IoStatus::Failed;
  // A signal can end tcdrain early, so it is called again.
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) return IoStatus::Failed;
  }
  return IoStatus::Ok;
}

OpenResult SerialPort::Open(const std::string& path, int baud) {
  Close();
  OpenResult result = device_.Open(path, baud);
  if (!result.Ok()) return result;
  // Must come before the wait: Close returns at once while open_ is false and would leave the
  // device open.
  open_ = true;
  if (!AwaitModemLines()) {
    Close();
    return {OpenError::ModemLinesDown, 0};
  }
  return result;
}

void SerialPort::Close() {
  if (!open_) return;
  device_.Close();
  open_ = false;
}

bool SerialPort::AwaitModemLines() {
  if (ignoreModemLines_) return true;
  constexpr int64_t kLookEveryMicros = 5000;
  int64_t deadline = clock_.NowMicros() + kModemLineWaitMicros;
  for (;;) {
    // Read before the deadline is checked, so the lines get at least one look. Unknown lines count
    // as raised.
    ModemLines lines = device_.ReadModemLines();
    if (!lines.Known || (lines.Cts && lines.Dsr)) return true;
    if (clock_.NowMicros() >= deadline) return false;
    clock_.SleepMicros(kLookEveryMicros);
  }
}

IoStatus SerialPort::WriteChar(uint8_t byte) {
  if (!open_) return IoStatus::Failed;
  if (!AwaitModemLines()) return IoStatus::DeviceTimeout;
  // This wait comes on top of the one for the modem lines, so a call can last about twice
  // kModemLineWaitMicros.
  IoStatus status = device_.Write(byte, kModemLineWaitMicros);
  return status == IoStatus::TimedOut ? IoStatus::DeviceTimeout : status;
}

IoStatus SerialPort::ReadChar(uint8_t& byte, int64_t timeoutMicros) {
  if (!open_) return IoStatus::Failed;
  int64_t deadline = clock_.NowMicros() + timeoutMicros;
  for (;;) {
    // The wait comes first: a reply is never there the moment its character has gone out,
    // and the verify look-out mostly finds nothing, so a read that could only fail is saved.
    int64_t remaining = deadline - clock_.NowMicros();
    // A timeout of 0 still looks once for a byte already there.
    if (remaining < 0) remaining = 0;
    IoStatus ready = device_.WaitReadable(remaining);
    if (ready == IoStatus::Failed) return IoStatus::Failed;
    if (ready == IoStatus::Ok) {
      IoStatus status = device_.Read(byte);
      // TimedOut from Read means there was nothing after all, so the wait goes on with the time
      // left. A LineError goes to the caller at once.
      if (status != IoStatus::TimedOut) return status;
    }
    if (remaining == 0 || clock_.NowMicros() >= deadline) return IoStatus::TimedOut;
  }
}

// True also when the limit runs out with bytes still coming: with 20 ms of quiet wanted, a limit
// of 100 ms and a byte every 10 ms, it ends after about 100 ms. Bytes with line errors are dropped
// like the others.
bool SerialPort::DiscardUntilQuiet(int64_t quietMicros, int64_t limitMicros) {
  int64_t deadline = clock_.NowMicros() + limitMicros;
  for (;;) {
    int64_t remaining = deadline - clock_.NowMicros();
    if (remaining <= 0) return true;
    uint8_t ignored = 0;
    IoStatus status = ReadChar(ignored, remaining < quietMicros ? remaining : quietMicros);
    if (status == IoStatus::TimedOut) return true;
    if (status == IoStatus::Failed) return false;
  }
}

std::string PortOpenErrorText(const std::string& portName, const std::string& path, const OpenResult& result) {
  // A device named by its path needs no second mention.
  std::string text = "Can't open " + portName + (portName == path ? "" : " (" + path + ")") + ": ";
  switch (result.Error) {
    case OpenError::None: return text + "no error";
    case OpenError::NoDevice: return text + "no such device";
    case OpenError::PermissionDenied: {
      // Used when the device can't be looked up or its group has no name.
      std::string group = "dialout";
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0) {
        if (const struct group* owner = ::getgrgid(info.st_gid)) group = owner->gr_name;
      }
      return text + "permission denied; you must be in the group that owns the device (" + group +
             "): sudo usermod -aG " + group + " $USER, then log in again";
    }
    case OpenError::Busy: return text + "busy, in use by another program";
    case OpenError::NotSerial: return text + "not a serial device";
    case OpenError::ModemLinesDown:
      return text + "CTS and DSR not raised (cable, power?); set ROMPUT_IGNORE_MODEM_LINES=1 for a three-wire cable";
    case OpenError::Other: break;
  }
  return text + std::strerror(result.ErrnoValue);
}

}  // namespace zq
