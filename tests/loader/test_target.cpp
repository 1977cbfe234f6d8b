/*
 * Plays the board at the far end of a serial line for the loader under test. The constructor opens
 * the line and starts a thread in Serve, which hands the bytes it reads to Take: until the boot
 * image is complete they go to TakeBootByte, after that to Answer, and both reply through Send
 * with the delays and faults set in the behaviour. What arrived is kept in record_ under a mutex,
 * and Record copies it for the test's thread. Stop ends the thread and belongs before
 * LineSettings, since the thread may close the line's descriptors itself.
 */
#include "tests/loader/test_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/far_end_line.h"

namespace zq::testing {
namespace {

constexpr size_t kBootImageData = 256;

int64_t Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// An absolute time lets an interrupted sleep go on without growing longer, and a time already past
// returns at once.
void SleepUntil(int64_t micros) {
  struct timespec when {};
  when.tv_sec = static_cast<time_t>(micros / 1000000);
  when.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

}  // namespace

TestTarget::TestTarget(TargetBehaviour behaviour) : behaviour_(std::move(behaviour)) {
  const test_lines::FarEndLine line = test_lines::OpenFarEndLine();
  master_ = line.Master;
  slave_ = line.Slave;
  slavePath_ = line.DevicePath;
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  thread_ = std::thread([this] { Serve(); });
}

TestTarget::~TestTarget() {
  Stop();
  test_lines::RemoveDeviceLink(slavePath_);
  for (int fd : {master_, slave_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void TestTarget::Stop() {
  // After the first join the thread is no longer joinable, so the destructor may call this again
  // after a test did.
  if (!thread_.joinable()) return;
  char stop = 's';
  ssize_t ignored = ::write(stopPipe_[1], &stop, 1);
  (void)ignored;
  thread_.join();
}

TargetRecord TestTarget::Record() {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

struct termios TestTarget::LineSettings() {
  struct termios settings {};
  ::tcgetattr(slave_ >= 0 ? slave_ : master_, &settings);
  return settings;
}

speed_t TestTarget::Speed() {
  struct termios settings {};
  // The master side reads the settings of its line, as the loader set them.
  if (::tcgetattr(master_, &settings) != 0) return B0;
  return ::cfgetospeed(&settings);
}

void TestTarget::Serve() {
  // Character times are about a millisecond: the default 50 us of timer slack would slow the line.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  for (;;) {
    struct pollfd wanted[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready = ::poll(wanted, 2, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wanted[1].revents & POLLIN) != 0) return;
    if ((wanted[0].revents & POLLIN) == 0) continue;
    uint8_t bytes[512];
    ssize_t got = ::read(master_, bytes, sizeof bytes);
    if (got <= 0) continue;
    // Answer may close the line in the middle of a chunk; the rest is then dropped.
    for (ssize_t i = 0; i < got && master_ >= 0; ++i) Take(bytes[i]);
    if (master_ < 0) return;
  }
}

void TestTarget::Take(uint8_t byte) {
  int64_t arrived = Now();
  if (!bootDone_) {
    TakeBootByte(byte);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.LinkSpeeds.push_back(Speed());
    record_.LinkArrivals.push_back(arrived);
    record_.Received.push_back(static_cast<char>(byte));
  }
  Answer(byte, linkIndex_++, arrived);
}

void TestTarget::TakeBootByte(uint8_t byte) {
  {
    // The lock ends with this block because Send takes the same mutex, which one thread can't lock
    // twice.
    std::lock_guard<std::mutex> lock(mutex_);
    record_.BootSpeeds.push_back(Speed());
    if (!bootStarted_) {
      // The bootstrap loader waits for 0xFF, which it does not echo, and ignores anything else.
      if (byte == 0xFF) {
        bootStarted_ = true;
      } else {
        record_.BeforeBoot.push_back(static_cast<char>(byte));
      }
      return;
    }
    record_.BootImage.push_back(static_cast<char>(byte));
    bootDone_ = record_.BootImage.size() == kBootImageData;
  }
  if (behaviour_.SilentBoot) return;
  if (behaviour_.BootEchoMicros > 0) SleepUntil(Now() + behaviour_.BootEchoMicros);
  // The size already counts this byte: with 10 set, the eleventh is the first one answered wrong.
  bool wrong = behaviour_.WrongBootEchoFrom >= 0 && record_.BootImage.size() > size_t(behaviour_.WrongBootEchoFrom);
  Send(wrong ? static_cast<uint8_t>(byte ^ 0x5A) : byte);
}

void TestTarget::Answer(uint8_t byte, int index, int64_t arrivedMicros) {
  if (behaviour_.DropAt >= 0 && index >= behaviour_.DropAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.Dropped = true;
    test_lines::RemoveDeviceLink(slavePath_);
    ::close(master_);
    ::close(slave_);
    // -1 tells Serve to end and keeps the destructor from closing the descriptors a second time.
    master_ = slave_ = -1;
    return;
  }
  if (behaviour_.SilentFrom >= 0 && index >= behaviour_.SilentFrom) return;
  // One character time for the byte to come in and one for its echo: at 1042 us the answer leaves
  // 2084 us after the arrival, plus any lateness set.
  SleepUntil(arrivedMicros + 2 * behaviour_.CharacterMicros + behaviour_.LateMicros);
  Send(byte);
  auto report = behaviour_.Reports.find(index);
  if (report != behaviour_.Reports.end()) {
    if (behaviour_.CharacterMicros > 0) SleepUntil(Now() + behaviour_.CharacterMicros);
    Send(report->second);
  }
}

void TestTarget::Send(uint8_t byte) {
  while (::write(master_, &byte, 1) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  record_.LastAnswerMicros = Now();
}

}  // namespace zq::testing
