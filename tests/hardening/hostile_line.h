#pragma once
// A far end of the serial line that misbehaves on purpose: a pseudo-terminal
// that takes the boot image (0xFF and 256 bytes) as the bootstrap loader does,
// and then stays silent, answers with garbage, chatters without end, or hangs
// up at a chosen byte, so that the loader's reaction can be checked.
#include <termios.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zq::hardening {

constexpr int kBootImageBytes = 257;

struct LineBehaviour {
  /// Close the line (both sides: the device disappears) once this many bytes
  /// have arrived, counted from the first byte of the boot image (-1: never).
  int HangUpAfter = -1;
  /// Answer nothing at all, not even the echoes of the boot image.
  bool Silent = false;
  /// After the boot image, each byte is answered with this text instead of its echo.
  std::string Answer;
  /// After the boot image, send bytes without pause, whatever arrives.
  bool Chatter = false;
};

class HostileLine {
 public:
  explicit HostileLine(LineBehaviour behaviour);
  ~HostileLine();
  HostileLine(const HostileLine&) = delete;
  HostileLine& operator=(const HostileLine&) = delete;

  /// The device the loader opens (ROMPUT_COM1).
  const std::string& DevicePath() const { return slavePath_; }
  /// Everything that arrived, boot image included.
  std::string Received();
  bool HungUp();
  /// The line's settings now (after the loader closed it: what it put back);
  /// false when the line is gone.
  bool Settings(struct termios& settings);
  void Stop();
  /// Unplugs the device now.
  void HangUpNow();

 private:
  void Serve();
  void Take(uint8_t byte);
  void Send(std::string_view bytes);
  void HangUp();

  LineBehaviour behaviour_;
  int master_ = -1;
  int slave_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string slavePath_;
  std::mutex mutex_;
  std::string received_;
  bool hungUp_ = false;
  std::thread thread_;
};

}  // namespace zq::hardening
