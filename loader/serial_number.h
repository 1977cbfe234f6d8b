#pragma once
// Serial numbers for a production line: each board's image gets its own
// number at a fixed address, counted up from a first number or kept in a file
// that several romput runs share under a lock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "loader/command_line.h"
#include "loader/file_check.h"

namespace zq {

/// Parses ADDR=FIRST[,WIDTH] (or ADDR[,WIDTH]): ADDR hexadecimal ($B7FE, 0xB7FE, B7FE), FIRST
/// decimal or hexadecimal with $ or 0x. False with `error` set.
bool ParseSerialSpec(const std::string& text, SerialSpec& spec, std::string& error);

/// A number as the options take it: decimal, or hexadecimal after $ or 0x; false when it is none
/// or larger than `largest`.
bool ParseNumber(const std::string& text, uint64_t largest, uint64_t& value);

/// The serial number's bytes inside `memory` and, unless `overwrite`, clear of the file's data.
bool CheckSerialPlace(const SerialSpec& spec, Memory memory, const CheckedFile& file, bool overwrite,
                      std::string& error);

/// `file` with `number` at the serial number's address: the file's data bytes there replaced
/// (checksums made anew), the others in a record of their own before the end record.
CheckedFile WithSerialNumber(const CheckedFile& file, const SerialSpec& spec, uint64_t number);

/// The data bytes of `file` by address, the last value of each; `present` marks which came.
void FileImage(const CheckedFile& file, std::vector<uint8_t>& bytes, std::vector<bool>& present);

/// "N serial numbers from FIRST do not fit in W bytes".
std::string SerialRangeFault(const SerialSpec& spec, uint64_t first, uint64_t count);

/// The serial file: the next number as decimal text. Reads it under an exclusive flock and, when
/// `take` is above 0, advances it by `take`; `next` is the number found (FIRST when the file is
/// empty or missing, which creates it; a missing file without FIRST is an error). False with `error` set.
bool TakeSerialNumbers(const std::string& path, const SerialSpec& spec, uint64_t take, uint64_t& next,
                       std::string& error);

/// Hands out the numbers of one run: once every board has either answered its boot program or
/// ended, the boards that answered get theirs in the order of the ports. So a board that never
/// came up uses no number, and the order does not depend on which board was quicker.
class SerialAssigner {
 public:
  /// Numbers from `spec.First` for `boards` boards, or from the file `path` when it is not "".
  SerialAssigner(const SerialSpec& spec, std::string path, size_t boards);
  /// Board `index` is ready to be programmed: waits for the others, then its number.
  bool Take(size_t index, uint64_t& number, std::string& error);
  /// Board `index` ended (harmless after Take).
  void Leave(size_t index);
  /// The number board `index` got; false when it got none.
  bool NumberOf(size_t index, uint64_t& number);

 private:
  enum class State { Pending, Ready, Left };
  void AssignLocked();

  SerialSpec spec_;
  std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<State> states_;
  std::vector<uint64_t> numbers_;
  std::vector<bool> hasNumber_;
  bool assigned_ = false;
  std::string error_;
};

}  // namespace zq
