#pragma once
// The serial line between the chip's SCI and the far end: a pseudo-terminal
// whose other side the loader opens as its serial port, or no line at all.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zqsim {

enum class WaitResult { Input, Closed, Signal, Timeout, NoLine };

class Line {
 public:
  virtual ~Line() = default;
  /// The speed the far end set, in baud (0 when unknown).
  virtual uint32_t Speed() = 0;
  /// Takes up to `capacity` characters that have arrived, without waiting.
  virtual size_t Receive(uint8_t* out, size_t capacity) = 0;
  /// Sends a character that left the chip.
  virtual void Send(uint8_t value) = 0;
  /// True while the far end has the line open.
  virtual bool FarEndOpen() = 0;
  /// True when the far end has the line closed, or closed it since the last call
  /// (also when it has opened it again meanwhile).
  virtual bool ClosedSinceLastLook() { return !FarEndOpen(); }
  /// Sleeps until characters arrive, a signal comes or `timeoutMs` passes
  /// (−1: no limit). The far end's close returns Closed at once; while it stays
  /// closed, Closed comes after a short sleep, so that callers never spin.
  virtual WaitResult Wait(int timeoutMs) = 0;
  /// True when a signal asks the run to end (looked at while the chip runs).
  virtual bool Interrupted() { return false; }
};

/// No line (--boot): nothing arrives, and what the chip sends goes to `out`.
class NoLine : public Line {
 public:
  explicit NoLine(std::FILE* out) : out_(out) {}
  uint32_t Speed() override { return 0; }
  size_t Receive(uint8_t*, size_t) override { return 0; }
  void Send(uint8_t value) override;
  bool FarEndOpen() override { return false; }
  WaitResult Wait(int) override { return WaitResult::NoLine; }

 private:
  std::FILE* out_;
};

/// A pseudo-terminal with a symbolic link to its far end.
class PtyLine : public Line {
 public:
  /// Creates the pseudo-terminal and the link `linkPath` to it. A file at that
  /// path that is not a link to a pseudo-terminal is left alone: then it fails.
  /// `signalFd` (or −1) is watched by Wait.
  static PtyLine* Create(const std::string& linkPath, int signalFd, std::string& error);
  ~PtyLine() override;
  const std::string& DevicePath() const { return device_; }

  uint32_t Speed() override;
  size_t Receive(uint8_t* out, size_t capacity) override;
  void Send(uint8_t value) override;
  bool FarEndOpen() override;
  bool ClosedSinceLastLook() override;
  WaitResult Wait(int timeoutMs) override;
  bool Interrupted() override;

 private:
  void TakeEvents();

  PtyLine(int master, int signalFd, int events, std::string device, std::string link)
      : master_(master), signalFd_(signalFd), events_(events), device_(std::move(device)), link_(std::move(link)) {}
  int master_;
  int signalFd_;
  int events_;  // inotify: the far end opens or closes the device
  bool closeSeen_ = false;   // a close among the events taken, not yet told
  bool closedTold_ = false;  // Wait has told the far end's close
  std::string device_;
  std::string link_;
};

/// The baud rate of a termios speed constant (B9600 gives 9600), 0 when unknown.
uint32_t BaudOfSpeed(unsigned speed);

}  // namespace zqsim
