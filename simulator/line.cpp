#include "simulator/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "chip/sci.h"

namespace zqsim {
namespace {

// While nobody has the line open a pseudo-terminal reports a hang-up at once,
// so poll() cannot wait on it; Wait sleeps on the device's open events
// instead, and looks again after this long at the latest.
constexpr int kClosedSleepMs = 100;

bool IsPseudoTerminalLink(const std::string& path, bool& exists) {
  struct stat info{};
  exists = lstat(path.c_str(), &info) == 0;
  if (!exists) return false;
  if (!S_ISLNK(info.st_mode)) return false;
  char target[256] = {};
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 && std::strncmp(target, "/dev/pts/", 9) == 0;
}

}  // namespace

uint32_t BaudOfSpeed(unsigned speed) {
  struct Pair { unsigned speed; uint32_t baud; };
  static constexpr Pair kSpeeds[] = {
      {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},
      {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  for (const Pair& p : kSpeeds)
    if (p.speed == speed) return p.baud;
  return 0;
}

void NoLine::Send(uint8_t value) {
  std::fputc(value, out_);
}

PtyLine* PtyLine::Create(const std::string& linkPath, int signalFd, std::string& error) {
  bool exists = false;
  const bool staleLink = IsPseudoTerminalLink(linkPath, exists);
  if (exists && !staleLink) {
    error = linkPath + " exists and is not a link to a pseudo-terminal: left alone";
    return nullptr;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return nullptr;
  }
  const std::string device = ptsname(master);
  // Raw at 1200 baud until the far end sets its own: no echo of what the
  // chip sends, no line-end translation.
  struct termios settings{};
  tcgetattr(master, &settings);
  cfmakeraw(&settings);
  cfsetispeed(&settings, B1200);
  cfsetospeed(&settings, B1200);
  tcsetattr(master, TCSANOW, &settings);
  if (staleLink) unlink(linkPath.c_str());
  if (symlink(device.c_str(), linkPath.c_str()) != 0) {
    error = "cannot create the link " + linkPath + ": " + std::strerror(errno);
    close(master);
    return nullptr;
  }
  // The far end's open of the device wakes a Wait on a closed line at once; its
  // closes are kept, so that a close followed at once by the next open is not missed.
  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (events >= 0) inotify_add_watch(events, device.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  return new PtyLine(master, signalFd, events, device, linkPath);
}

PtyLine::~PtyLine() {
  bool exists = false;
  char target[256] = {};
  if (IsPseudoTerminalLink(link_, exists) && readlink(link_.c_str(), target, sizeof target - 1) > 0 &&
      device_ == target)
    unlink(link_.c_str());
  if (events_ >= 0) close(events_);
  close(master_);
}

uint32_t PtyLine::Speed() {
  // The pair shares one set of settings: the master reads the speed the far end set.
  struct termios settings{};
  if (tcgetattr(master_, &settings) != 0) return 0;
  return BaudOfSpeed(cfgetospeed(&settings));
}

size_t PtyLine::Receive(uint8_t* out, size_t capacity) {
  if (capacity == 0) return 0;
  const ssize_t n = read(master_, out, capacity);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void PtyLine::Send(uint8_t value) {
  if (write(master_, &value, 1) < 0) {
    // A full buffer on the far end's side loses the character, as an overrun would there.
  }
}

bool PtyLine::FarEndOpen() {
  struct pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return true;
  return !(p.revents & POLLHUP);
}

void PtyLine::TakeEvents() {
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; events_ >= 0 && (n = read(events_, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) closeSeen_ = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool PtyLine::ClosedSinceLastLook() {
  TakeEvents();
  const bool closed = closeSeen_ || !FarEndOpen();
  closeSeen_ = false;
  return closed;
}

bool PtyLine::Interrupted() {
  if (signalFd_ < 0) return false;
  struct pollfd p{signalFd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

WaitResult PtyLine::Wait(int timeoutMs) {
  struct pollfd fds[2] = {{master_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
  const nfds_t count = signalFd_ >= 0 ? 2 : 1;
  const int n = poll(fds, count, timeoutMs);
  if (n < 0) return errno == EINTR ? WaitResult::Signal : WaitResult::Timeout;
  if (count == 2 && (fds[1].revents & POLLIN)) return WaitResult::Signal;
  int waiting = 0;
  if ((fds[0].revents & POLLIN) && ioctl(master_, FIONREAD, &waiting) == 0 && waiting > 0)
    return WaitResult::Input;
  if (!(fds[0].revents & (POLLHUP | POLLIN))) return WaitResult::Timeout;
  if (FarEndOpen()) {
    closedTold_ = false;
    return WaitResult::Closed;
  }
  // The hang-up woke the poll: told at once, so that the session's end is seen
  // before the loader's next run opens the line.
  if (!closedTold_) {
    closedTold_ = true;
    return WaitResult::Closed;
  }
  TakeEvents();  // only an open after this wakes the sleep
  const int sleepMs = timeoutMs < 0 ? kClosedSleepMs : std::min(timeoutMs, kClosedSleepMs);
  struct pollfd sleepers[2] = {{events_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
  poll(sleepers, 2, events_ >= 0 ? sleepMs : 1);
  if (sleepers[1].revents & POLLIN) return WaitResult::Signal;
  TakeEvents();
  if (FarEndOpen()) closedTold_ = false;
  return WaitResult::Closed;
}

}  // namespace zqsim
