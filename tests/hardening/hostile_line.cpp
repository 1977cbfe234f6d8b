/*
 * Plays the far end of a serial line on the master side of a pseudo-terminal, from a thread
 * started by the constructor. Serve polls the master and a stop pipe and hands each byte read to
 * Take, which records it and picks the reply, if there is one, for Send. The mutex guards the
 * record, the hang-up flag and the closing of the line. Stop joins the thread, and must do so
 * before another thread closes the descriptors.
 */
#include "tests/hardening/hostile_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/far_end_line.h"

namespace zq::hardening {

HostileLine::HostileLine(LineBehaviour behaviour) : behaviour_(std::move(behaviour)) {
  const test_lines::FarEndLine line = test_lines::OpenFarEndLine();
  master_ = line.Master;
  slave_ = line.Slave;
  slavePath_ = line.DevicePath;
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  thread_ = std::thread([this] { Serve(); });
}

HostileLine::~HostileLine() {
  Stop();
  test_lines::RemoveDeviceLink(slavePath_);
  for (int fd : {master_, slave_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void HostileLine::Stop() {
  if (!thread_.joinable()) return;
  char stop = 's';
  // The byte wakes the poll in Serve, which then returns without reading what still waits on the
  // master.
  ssize_t ignored = ::write(stopPipe_[1], &stop, 1);
  (void)ignored;
  thread_.join();
}

std::string HostileLine::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool HostileLine::HungUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hungUp_;
}

bool HostileLine::Settings(struct termios& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slave_ >= 0 && ::tcgetattr(slave_, &settings) == 0;
}

void HostileLine::Serve() {
  bool bootDone = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (hungUp_) return;
      bootDone = received_.size() >= static_cast<size_t>(kBootImageBytes);
    }
    bool chatter = behaviour_.Chatter && bootDone;
    struct pollfd wanted[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // When chattering, the 1 ms timeout sets the pace: text goes out after each wake, even if
    // nothing arrived.
    int ready = ::poll(wanted, 2, chatter ? 1 : 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wanted[1].revents & POLLIN) != 0) return;
    if (chatter) Send("\x1b[2J#");
    if ((wanted[0].revents & POLLIN) == 0) continue;
    uint8_t bytes[512];
    ssize_t got = ::read(master_, bytes, sizeof bytes);
    if (got <= 0) continue;
    // Bytes of the same read that follow the hang-up are not recorded, so with HangUpAfter 100 the
    // record holds exactly 100.
    for (ssize_t i = 0; i < got && !HungUp(); ++i) Take(bytes[i]);
  }
}

void HostileLine::Take(uint8_t byte) {
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(static_cast<char>(byte));
    // Counted under the lock but used after its release, since HangUp takes the same non-recursive
    // mutex.
    count = received_.size();
  }
  if (behaviour_.HangUpAfter >= 0 && count >= static_cast<size_t>(behaviour_.HangUpAfter)) {
    HangUp();
    return;
  }
  if (behaviour_.Silent) return;
  // The bootstrap loader echoes each byte after the 0xFF that starts the image.
  if (count <= static_cast<size_t>(kBootImageBytes)) {
    if (count > 1) Send(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    return;
  }
  if (behaviour_.Chatter) return;
  if (behaviour_.Answer.empty()) {
    Send(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  } else {
    Send(behaviour_.Answer);
  }
}

void HostileLine::Send(std::string_view bytes) {
  // A full buffer (the loader not reading) drops the rest, as a line without flow control would.
  ssize_t ignored = ::write(master_, bytes.data(), bytes.size());
  (void)ignored;
}

void HostileLine::HangUpNow() {
  Stop();
  HangUp();
}

void HostileLine::HangUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hungUp_) return;
  // Both ends closed: the loader's descriptor sees the hang-up and the device disappears.
  test_lines::RemoveDeviceLink(slavePath_);
  ::close(master_);
  ::close(slave_);
  // The destructor skips descriptors of -1, so neither is closed twice.
  master_ = slave_ = -1;
  hungUp_ = true;
}

}  // namespace zq::hardening
