/*
 * Turns the serial number option into a place and a first number, checks that the place fits the
 * memory and the file, and makes a copy of the checked file for a given number. Both the check and
 * the patching walk the S records, which lie end to end in one string. Numbers come from FIRST or
 * from a file that is locked, read and advanced in one step. One mutex guards the assigner's
 * state, and one thread assigns for the whole run once no board is pending.
 */
#include "loader/serial_number.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/hex_text.h"
#include "common/memory_map.h"

namespace zq {
namespace {

/// The serial file holds one number: more than this is not such a file.
constexpr size_t kSerialFileCapacity = 64;

// Sixteen digits fill 64 bits exactly, so the shift can't lose any. On failure `value` may already
// be changed, so callers must go by the result.
bool ParseHex(const std::string& text, uint64_t largest, uint64_t& value) {
  std::string digits = text;
  if (digits.starts_with("$")) {
    digits.erase(0, 1);
  } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.erase(0, 2);
  }
  if (digits.empty() || digits.size() > 16) return false;
  value = 0;
  for (char c : digits) {
    int digit = HexDigitValue(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value <= largest;
}

// The address is 32 bits wide so that the byte after $FFFF counts as $10000 and is refused instead
// of wrapping to 0.
bool InMemory(uint32_t address, Memory memory) {
  bool internal = address >= kInternalEepromBase && address < kInternalEepromBase + kInternalEepromSize;
  if (memory == Memory::Internal) return internal;
  return address >= kExternalEepromBase && address <= 0xFFFF && !internal;
}

/// The bytes of one record's text (after S and the type digit); the text was checked before.
std::vector<uint8_t> RecordBytes(std::string_view record) {
  std::vector<uint8_t> bytes;
  // Byte 0 is the count, 1 and 2 are an S1 record's address, the last is the checksum:
  // S107B6001122334498 gives 07 B6 00 11 22 33 44 98.
  for (size_t i = 2; i + 1 < record.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(UpperHexDigitValue(record[i]) << 4 | UpperHexDigitValue(record[i + 1])));
  return bytes;
}

// The last of `bytes` is a placeholder: the checksum written is the complement of the low byte of
// the others' sum. For 05 B6 04 0C 0D the sum is $D8, so the text ends in 27.
std::string RecordText(char type, const std::vector<uint8_t>& bytes) {
  std::string text = "S";
  text += type;
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    text += HexText(bytes[i], 2);
    sum += bytes[i];
  }
  return text + HexText(static_cast<uint8_t>(~sum), 2);
}

/// Calls `each(text)` for every record of `file`, in order.
template <typename Each>
void ForEachRecord(const CheckedFile& file, Each each) {
  size_t start = 0;
  for (size_t end : file.RecordEnds) {
    each(std::string_view(file.Characters).substr(start, end - start));
    start = end;
  }
}

std::string PlaceText(const SerialSpec& spec) {
  return std::string("$").append(HexText(spec.Address, 4)).append("-$").append(
      HexText(static_cast<uint16_t>(spec.Address + spec.Width - 1), 4));
}

// Runs under the file's lock. fsync comes before success is reported, so a number isn't handed out
// before its advance is stored.
bool WriteNumber(int fd, uint64_t number, std::string& error) {
  std::string text = std::to_string(number) + "\n";
  // The new number first, then the cut: stopped in between, the file still holds a number (at
  // worst with a tail of blanks or line ends), never nothing, which FIRST would start again.
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string SerialRangeFault(const SerialSpec& spec, uint64_t first, uint64_t count) {
  return std::to_string(count) + " serial numbers from " + std::to_string(first) + " do not fit in " +
         std::to_string(spec.Width) + " bytes";
}

bool ParseNumber(const std::string& text, uint64_t largest, uint64_t& value) {
  if (text.starts_with("$") || text.starts_with("0x") || text.starts_with("0X")) return ParseHex(text, largest, value);
  // At most 19 digits: even 9999999999999999999 is below 2^64, so the value can't overflow before
  // it is compared.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= largest;
}

bool ParseSerialSpec(const std::string& text, SerialSpec& spec, std::string& error) {
  spec = SerialSpec{};
  error = "option --serial takes ADDR=FIRST[,WIDTH] (ADDR hexadecimal, WIDTH 2 or 4), not \"" + text + "\"";
  std::string place = text, width;
  size_t comma = place.find(',');
  // The width is settled first because FIRST is measured against spec.Largest(): with two bytes
  // 65535 passes and 65536 does not.
  if (comma != std::string::npos) {
    width = place.substr(comma + 1);
    place.erase(comma);
    if (width != "2" && width != "4") return false;
    spec.Width = width[0] - '0';
  }
  size_t equals = place.find('=');
  std::string first = equals == std::string::npos ? "" : place.substr(equals + 1);
  if (equals != std::string::npos) place.erase(equals);
  uint64_t address = 0;
  if (!ParseHex(place, 0xFFFF, address)) return false;
  spec.Address = static_cast<uint16_t>(address);
  if (equals != std::string::npos) {
    if (!ParseNumber(first, spec.Largest(), spec.First)) {
      error = "option --serial: FIRST \"" + first + "\" is no number of " + std::to_string(spec.Width) + " bytes";
      return false;
    }
    spec.HasFirst = true;
  }
  spec.Given = true;
  error.clear();
  return true;
}

bool CheckSerialPlace(const SerialSpec& spec, Memory memory, const CheckedFile& file, bool overwrite,
                      std::string& error) {
  // Four bytes at $B7FE reach $B801, so testing the first byte alone would not do. `overwrite`
  // lifts the overlap test below, not this one.
  for (int i = 0; i < spec.Width; ++i) {
    if (!InMemory(spec.Address + static_cast<uint32_t>(i), memory)) {
      error = "romput: the serial number at " + PlaceText(spec) + " lies outside " +
              (memory == Memory::Internal ? "the internal EEPROM ($B600-$B7FF)"
                                          : "the external EEPROM ($8000-$FFFF without $B600-$B7FF)");
      return false;
    }
  }
  if (overwrite) return true;
  std::vector<uint8_t> bytes;
  std::vector<bool> present;
  FileImage(file, bytes, present);
  for (int i = 0; i < spec.Width; ++i) {
    if (present[spec.Address + i]) {
      error = "romput: the serial number at " + PlaceText(spec) + " overlaps the file's data at $" +
              HexText(static_cast<uint16_t>(spec.Address + i), 4) + " (--serial-overwrite replaces it)";
      return false;
    }
  }
  return true;
}

void FileImage(const CheckedFile& file, std::vector<uint8_t>& bytes, std::vector<bool>& present) {
  // $FF also stands for addresses without data, so readers need `present` to tell the two apart.
  bytes.assign(0x10000, 0xFF);
  present.assign(0x10000, false);
  ForEachRecord(file, [&](std::string_view record) {
    if (record[1] != '1') return;
    std::vector<uint8_t> data = RecordBytes(record);
    uint16_t address = static_cast<uint16_t>(data[1] << 8 | data[2]);
    // Stops before the checksum. The 16-bit address wraps from $FFFF to 0, which keeps the index
    // inside the vectors.
    for (size_t i = 3; i + 1 < data.size(); ++i, ++address) {
      bytes[address] = data[i];
      present[address] = true;
    }
  });
}

CheckedFile WithSerialNumber(const CheckedFile& file, const SerialSpec& spec, uint64_t number) {
  std::vector<uint8_t> serial;
  // High byte first. Bits above the width are dropped silently, so the number must have passed the
  // range check before.
  for (int i = spec.Width - 1; i >= 0; --i) serial.push_back(static_cast<uint8_t>(number >> (8 * i)));
  std::vector<bool> placed(serial.size(), false);
  std::vector<std::string> records;
  ForEachRecord(file, [&](std::string_view record) {
    if (record[1] != '1') {
      records.emplace_back(record);
      return;
    }
    std::vector<uint8_t> data = RecordBytes(record);
    uint16_t address = static_cast<uint16_t>(data[1] << 8 | data[2]);
    for (size_t i = 3; i + 1 < data.size(); ++i, ++address) {
      // One unsigned comparison covers both sides: for a number at $B602, address $B600 gives
      // $FFFE, far too large, and $B603 gives 1.
      uint16_t offset = static_cast<uint16_t>(address - spec.Address);
      if (offset < serial.size()) {
        data[i] = serial[offset];
        placed[offset] = true;
      }
    }
    records.push_back(RecordText('1', data));
  });
  // The bytes no record held go in records of their own, one for each run of them.
  std::vector<std::string> added;
  // With the first two of four bytes at $B602 placed, one record for $B604 carries the other two.
  for (size_t i = 0; i < serial.size();) {
    if (placed[i]) {
      ++i;
      continue;
    }
    uint16_t address = static_cast<uint16_t>(spec.Address + i);
    std::vector<uint8_t> data = {0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    for (; i < serial.size() && !placed[i]; ++i) data.push_back(serial[i]);
    data[0] = static_cast<uint8_t>(data.size());  // address and data, and the checksum to come
    data.push_back(0);
    added.push_back(RecordText('1', data));
  }
  // The end record is taken to be the last one, and the new records must come ahead of it.
  size_t insertAt = file.HasEndRecord ? records.size() - 1 : records.size();
  records.insert(records.begin() + static_cast<ptrdiff_t>(insertAt), added.begin(), added.end());
  CheckedFile patched;
  patched.HasEndRecord = file.HasEndRecord;
  patched.DataBytes = file.DataBytes;
  // Byte i of a record ends at offset 4 + 2 * i. In S105B6040C0D27, 14 characters long, bytes 3
  // and 4 end at 10 and 12; the checksum's 14 is left out. Characters grows afterwards, so its
  // size is still the record's start.
  for (const std::string& record : records) {
    // As the file check counts them: each data byte ends with its second digit.
    for (size_t i = 3; record[1] == '1' && 2 + 2 * i + 2 < record.size(); ++i)
      patched.ByteEnds.push_back(patched.Characters.size() + 2 + 2 * i + 2);
    patched.Characters += record;
    patched.RecordEnds.push_back(patched.Characters.size());
  }
  // Replaced bytes were in the file's total already.
  for (bool was : placed) patched.DataBytes += was ? 0 : 1;
  return patched;
}

bool TakeSerialNumbers(const std::string& path, const SerialSpec& spec, uint64_t take, uint64_t& next,
                       std::string& error) {
  const std::string shown = "the serial file " + path + ": ";
  // Only FIRST starts a file; O_NONBLOCK keeps a device or a pipe named by mistake from holding the open.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (spec.HasFirst ? O_CREAT : 0), 0666);
  if (fd < 0) {
    error = shown + std::strerror(errno);
    if (errno == ENOENT) error += "; give the first with --serial ADDR=FIRST";
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = shown + "is no regular file";
    ::close(fd);
    return false;
  }
  // Two runs at once, each after its own number: the lock makes reading and advancing one step.
  bool ok = false;
  if (::flock(fd, LOCK_EX) != 0) {
    error = shown + std::strerror(errno);
  } else {
    char buffer[kSerialFileCapacity + 1];
    ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    std::string text = got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (got < 0) {
      error = shown + std::strerror(errno);
    } else if (text.empty() && !spec.HasFirst) {
      error = shown + "holds no number; give the first with --serial ADDR=FIRST";
    } else if (!text.empty() && !ParseNumber(text, ~uint64_t{0} >> 1, next)) {
      error = shown + "holds no number (\"" + text.substr(0, 20) + "\")";
    } else {
      if (text.empty()) next = spec.First;
      // A run that used 65535 leaves 65536 behind, so the next run with two bytes is refused here.
      if (next > spec.Largest()) {
        error = shown + "the next number, " + std::to_string(next) + ", does not fit in " + std::to_string(spec.Width) +
                " bytes";
      } else if (take > 0 && next + take - 1 > spec.Largest()) {
        error = shown + SerialRangeFault(spec, next, take);
      } else if (take > 0 || text.empty()) {
        // With `take` 0 this is reached just for an empty file, to store FIRST in it.
        ok = WriteNumber(fd, next + take, error);
        if (!ok) error = shown + error;
      } else {
        ok = true;
      }
    }
  }
  ::close(fd);  // also releases the lock
  return ok;
}

// Boards start as pending, and each must come to Take or Leave; one that does neither keeps the
// others waiting.
SerialAssigner::SerialAssigner(const SerialSpec& spec, std::string path, size_t boards)
    : spec_(spec), path_(std::move(path)), states_(boards, State::Pending), numbers_(boards, 0),
      hasNumber_(boards, false) {}

// Needs mutex_ held. Taking the numbers for the ready boards in one call keeps them consecutive
// even when another run shares the file. On failure hasNumber_ stays false for every board, and
// error_ tells them why.
void SerialAssigner::AssignLocked() {
  size_t ready = static_cast<size_t>(std::count(states_.begin(), states_.end(), State::Ready));
  uint64_t next = spec_.First;
  if (!path_.empty()) {
    if (ready > 0 && !TakeSerialNumbers(path_, spec_, ready, next, error_)) return;
  } else if (ready > 0 && next + ready - 1 > spec_.Largest()) {
    error_ = SerialRangeFault(spec_, next, ready);
    return;
  }
  for (size_t i = 0; i < states_.size(); ++i) {
    if (states_[i] != State::Ready) continue;
    numbers_[i] = next++;
    hasNumber_[i] = true;
  }
}

bool SerialAssigner::Take(size_t index, uint64_t& number, std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  states_[index] = State::Ready;
  changed_.notify_all();
  changed_.wait(lock, [&] {
    return assigned_ || std::none_of(states_.begin(), states_.end(), [](State s) { return s == State::Pending; });
  });
  // The first thread through assigns for everybody, still under the lock; the others find
  // assigned_ set.
  if (!assigned_) {
    AssignLocked();
    assigned_ = true;
    changed_.notify_all();
  }
  if (!hasNumber_[index]) {
    // error_ is empty when the numbers went out while this board counted as left.
    error = error_.empty() ? "no serial number left" : error_;
    return false;
  }
  number = numbers_[index];
  return true;
}

void SerialAssigner::Leave(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A Ready board stays Ready: turned to Left before the assignment, it would get no number in its
  // waiting Take.
  if (states_[index] == State::Pending) states_[index] = State::Left;
  changed_.notify_all();
}

bool SerialAssigner::NumberOf(size_t index, uint64_t& number) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Doesn't wait: before the assignment it answers false, with 0.
  number = numbers_[index];
  return hasNumber_[index];
}

}  // namespace zq
