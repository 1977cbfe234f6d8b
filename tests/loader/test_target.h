#pragma once
// A stand-in for the chip at the far end of a pseudo-terminal, for tests and
// the benchmark: it takes the boot image as the bootstrap loader does (0xFF,
// then 256 bytes, each echoed), then answers as the boot program does (one
// echo for every character, a report character where told to). It can be told
// to stay silent, answer late or drop the line, and it notes the line speed the
// loader set whenever bytes arrive.
#include <termios.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zq::testing {

struct TargetBehaviour {
  /// One character time; a reply goes out two of them after its character
  /// arrived, as on a real line (0: at once).
  int64_t CharacterMicros = 0;
  /// Extra delay before each reply after the boot image.
  int64_t LateMicros = 0;
  /// Delay before each echo of the boot image (echoes still on their way).
  int64_t BootEchoMicros = 0;
  /// From the boot image's byte with this index on (0 follows the 0xFF), echo other
  /// bytes, as a board not in bootstrap mode answers (-1: echo each byte exactly).
  int WrongBootEchoFrom = -1;
  /// Echo nothing of the boot image (a board whose echoes are lost).
  bool SilentBoot = false;
  /// Answer nothing after the boot image once this many characters came (-1: always answer).
  int SilentFrom = -1;
  /// Close the line when this many characters came after the boot image (-1: never).
  int DropAt = -1;
  /// Report characters sent right behind the reply to the character with this index
  /// (0 is the first character after the boot image, the handshake's carriage return).
  std::map<int, uint8_t> Reports;
};

struct TargetRecord {
  std::string BootImage;              // the bytes after 0xFF, as received
  std::string BeforeBoot;             // anything before the 0xFF
  std::vector<speed_t> BootSpeeds;    // the line speed at each arrival during the boot image
  std::string Received;               // everything after the boot image
  std::vector<speed_t> LinkSpeeds;    // the line speed at each arrival after the boot image
  std::vector<int64_t> LinkArrivals;  // when each of them arrived (monotonic microseconds)
  int64_t LastAnswerMicros = 0;       // when the last reply or report went out
  bool Dropped = false;
};

class TestTarget {
 public:
  explicit TestTarget(TargetBehaviour behaviour = {});
  ~TestTarget();
  TestTarget(const TestTarget&) = delete;
  TestTarget& operator=(const TestTarget&) = delete;

  /// The device the loader opens (ROMPUT_COM1).
  const std::string& DevicePath() const { return slavePath_; }
  /// A copy of what was seen so far.
  TargetRecord Record();
  /// The settings the line has now (after the loader closed it: what it restored).
  struct termios LineSettings();
  /// Stops the target; Record stays readable.
  void Stop();

 private:
  void Serve();
  void Take(uint8_t byte);
  void TakeBootByte(uint8_t byte);
  void Answer(uint8_t byte, int index, int64_t arrivedMicros);
  void Send(uint8_t byte);
  speed_t Speed();

  TargetBehaviour behaviour_;
  int master_ = -1;
  int slave_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string slavePath_;
  std::mutex mutex_;
  TargetRecord record_;
  bool bootStarted_ = false;
  bool bootDone_ = false;
  int linkIndex_ = 0;
  std::thread thread_;
};

}  // namespace zq::testing
