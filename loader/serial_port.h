#pragma once
// The serial line to the target.
//
// SerialDevice is what the operating system offers for one device (termios,
// modem lines, poll); SerialPort builds on it the port behaviour the loader
// relies on: CTS and DSR awaited for a second at the open and before every
// character written, waits with real time-outs, line errors reported by the
// read that follows them. Tests put a fake device and a fake clock below it.
#include <cstdint>
#include <string>

#include "loader/clock.h"

namespace zq {

enum class OpenError { None, NoDevice, PermissionDenied, Busy, NotSerial, ModemLinesDown, Other };

struct OpenResult {
  OpenError Error = OpenError::None;
  int ErrnoValue = 0;
  bool Ok() const { return Error == OpenError::None; }
};

/// Ok; TimedOut: nothing within the wait; DeviceTimeout: CTS or DSR stayed
/// down, or the device took no character; LineError: overrun, framing error,
/// break or a full buffer since the last read; Failed: the device failed or hung up.
enum class IoStatus { Ok, TimedOut, DeviceTimeout, LineError, Failed };

struct ModemLines {
  bool Known = false;  // false: the device has no modem lines (a pseudo-terminal)
  bool Cts = false;
  bool Dsr = false;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  /// Opens `path` raw, 8N1 at `baud`, for exclusive use, DTR and RTS raised,
  /// and discards what was received before.
  virtual OpenResult Open(const std::string& path, int baud) = 0;
  /// Drops DTR and RTS, restores the settings found at the open, closes. Harmless when closed.
  virtual void Close() = 0;
  virtual ModemLines ReadModemLines() = 0;
  /// Writes one byte, waiting at most `timeoutMicros` for room (TimedOut then).
  virtual IoStatus Write(uint8_t byte, int64_t timeoutMicros) = 0;
  /// Ok when a byte can be read within `timeoutMicros`; TimedOut, or Failed on a hang-up.
  virtual IoStatus WaitReadable(int64_t timeoutMicros) = 0;
  /// Takes one byte without waiting: Ok, TimedOut when none waits, LineError, Failed.
  virtual IoStatus Read(uint8_t& byte) = 0;
  /// Waits until every byte written has gone out.
  virtual IoStatus Drain() = 0;
};

/// A device of the system, opened with termios.
class PosixSerialDevice : public SerialDevice {
 public:
  ~PosixSerialDevice() override;
  OpenResult Open(const std::string& path, int baud) override;
  void Close() override;
  ModemLines ReadModemLines() override;
  IoStatus Write(uint8_t byte, int64_t timeoutMicros) override;
  IoStatus WaitReadable(int64_t timeoutMicros) override;
  IoStatus Read(uint8_t& byte) override;
  IoStatus Drain() override;

 private:
  bool LineErrorSinceLastRead();

  int fd_ = -1;
  bool countsKnown_ = false;
  bool modemLinesKnown_ = true;
  int errorCount_ = 0;
};

/// How long the port waits for CTS and DSR at the open and before each character.
constexpr int64_t kModemLineWaitMicros = 1000 * 1000;

class SerialPort {
 public:
  SerialPort(SerialDevice& device, Clock& clock, bool ignoreModemLines)
      : device_(device), clock_(clock), ignoreModemLines_(ignoreModemLines) {}
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  /// Opens the device and waits for CTS and DSR (ModemLinesDown when they do not come).
  OpenResult Open(const std::string& path, int baud);
  void Close();
  bool IsOpen() const { return open_; }
  /// Writes one character once CTS and DSR are up (DeviceTimeout when they stay down).
  IoStatus WriteChar(uint8_t byte);
  /// Takes the next character, waiting at most `timeoutMicros` (TimedOut then).
  IoStatus ReadChar(uint8_t& byte, int64_t timeoutMicros);
  IoStatus Drain() { return device_.Drain(); }
  /// Reads and drops what arrives until nothing came for `quietMicros`, for at most `limitMicros`;
  /// false when the line failed meanwhile (hung up, device gone).
  bool DiscardUntilQuiet(int64_t quietMicros, int64_t limitMicros);

 private:
  bool AwaitModemLines();

  SerialDevice& device_;
  Clock& clock_;
  bool ignoreModemLines_;
  bool open_ = false;
};

/// The text that tells the user why `path` (the device of `portName`) did not open.
std::string PortOpenErrorText(const std::string& portName, const std::string& path, const OpenResult& result);

}  // namespace zq
