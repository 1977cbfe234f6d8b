/*
 * Judges a download file in two ways. CheckDownloadFile reads it whole and CheckDownloadText goes
 * through it line by line, field by field and record by record, stopping at the first fault and
 * collecting in CheckedFile the characters to send and where records and data bytes end in them.
 * BootProgramFindsDataRecord is lenient: it feeds the fields to BootProgramReading, a state
 * machine that skips what the boot program skips, and asks only whether one S1 record comes
 * through.
 */
#include "loader/file_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file_names.h"
#include "common/hex_text.h"
#include "common/memory_map.h"
#include "common/whole_file.h"
#include "loader/transfer.h"

namespace zq {
namespace {

constexpr char kEndOfFileMark = 0x1A;
constexpr uint16_t kInternalFirst = kInternalEepromBase;
constexpr uint16_t kInternalLast = kInternalEepromBase + kInternalEepromSize - 1;
constexpr uint16_t kExternalFirst = kExternalEepromBase;

struct Fault {
  std::string Text;
};

// Lower-case letters give -1, so both the check and the boot program's reading refuse them.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Shown(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7F) return std::string("'") + c + "'";
  if (c == ' ') return "a blank";
  return "byte $" + HexText(byte, 2);
}

// The internal EEPROM lies inside the external range and is cut out of it, so no address belongs
// to both.
bool InMemory(uint16_t address, Memory memory) {
  bool internal = address >= kInternalFirst && address <= kInternalLast;
  if (memory == Memory::Internal) return internal;
  return address >= kExternalFirst && !internal;
}

const char* MemoryText(Memory memory) {
  return memory == Memory::Internal ? "the internal EEPROM ($B600-$B7FF)"
                                    : "the external EEPROM ($8000-$FFFF without $B600-$B7FF)";
}

/// Checks one record (the text of a field after its leading blanks).
bool CheckRecord(std::string_view record, Memory memory, CheckedFile& file, std::string& fault) {
  if (file.HasEndRecord) {
    fault = "a record after the end record (the boot program waits for a handshake there)";
    return false;
  }
  // What stands where a record begins decides whether this is an S-record file at
  // all (a listing or a boot image named by mistake), as for srecpack.
  if (record[0] == 's') {
    fault = "the record begins with a lower-case s: the boot program takes only S";
    return false;
  }
  if (record[0] != 'S') {
    fault = "not an S-record file (" + Shown(record[0]) + " where a record begins with S)";
    return false;
  }
  // DigitValue also takes A to F, hence the further test against '9'.
  if (record.size() < 2 || DigitValue(record[1]) < 0 || record[1] > '9') {
    fault = record.size() < 2 ? "the record is cut short" : std::string("S").append(1, record[1]).append(" is no record type");
    return false;
  }
  char type = record[1];
  if (type != '0' && type != '1' && type != '5' && type != '9') {
    fault = std::string("S") + type + " records are not programmed by the boot program (S1 carries the data)";
    return false;
  }
  std::vector<uint8_t> bytes;
  // Both digits are tested before the half-byte test, so a bad character is reported ahead of an
  // odd length.
  for (size_t i = 2; i < record.size(); i += 2) {
    for (size_t j = i; j < i + 2 && j < record.size(); ++j) {
      if (DigitValue(record[j]) < 0) {
        fault = Shown(record[j]) + " where an upper-case hexadecimal digit belongs";
        return false;
      }
    }
    if (i + 1 == record.size()) {
      fault = "the record ends in half a byte";
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(DigitValue(record[i]) << 4 | DigitValue(record[i + 1])));
  }
  // The count covers all bytes after itself: S104B6021231 holds 04 B6 02 12 31, five bytes for a
  // count of 4.
  if (bytes.empty() || bytes.size() != static_cast<size_t>(bytes[0]) + 1u) {
    fault = bytes.empty() ? "the record has no count"
                          : "the count says " + std::to_string(bytes[0]) + " bytes, the record has " +
                                std::to_string(bytes.size() - 1);
    return false;
  }
  // Three bytes are two of address and one of checksum. S0 is let through here, as its address is
  // not used.
  if (type != '0' && bytes[0] < 3) {
    fault = "the count " + std::to_string(bytes[0]) + " leaves no room for an address and a checksum";
    return false;
  }
  // The checksum is the complement of the low byte of the sum, count included: 04 + B6 + 02 + 12 =
  // CE, and its complement is 31.
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  uint8_t expected = static_cast<uint8_t>(~sum);
  if (bytes.back() != expected) {
    fault = "checksum $" + HexText(bytes.back(), 2) + ", should be $" + HexText(expected, 2);
    return false;
  }
  if (type == '9') file.HasEndRecord = true;
  if (type != '1') return true;
  uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  // Starts behind the count and the address and stops before the checksum. The address wraps from
  // $FFFF to $0000, which lies outside both memories, so a record running past the top is refused.
  for (size_t i = 3; i + 1 < bytes.size(); ++i, ++address) {
    if (!InMemory(address, memory)) {
      fault = "data byte at $" + HexText(address, 4) + " outside " + MemoryText(memory);
      return false;
    }
    // DataBytes and ByteEnds grow together. The first data byte has i = 3 and ends 2 + 6 + 2 = 10
    // characters into its record; Characters does not hold this record yet.
    ++file.DataBytes;
    // The record goes out behind what is already there: "S1", then two digits a byte.
    file.ByteEnds.push_back(file.Characters.size() + 2 + 2 * i + 2);
  }
  return true;
}

/// Checks one line: fields separated by commas, blanks before a field skipped (as they are not sent).
bool CheckLine(std::string_view line, Memory memory, CheckedFile& file, std::string& fault) {
  // start may equal the line's length after a closing comma; that gives one last empty field,
  // which is skipped.
  for (size_t start = 0; start <= line.size();) {
    size_t comma = line.find(',', start);
    std::string_view field = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t first = field.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      field.remove_prefix(first);
      if (!CheckRecord(field, memory, file, fault)) return false;
      // Appended after the check, because CheckRecord counts its byte positions from the old end.
      file.Characters.append(field);
      file.RecordEnds.push_back(file.Characters.size());
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

bool CheckDownloadText(const std::string& name, const std::string& text, Memory memory, CheckedFile& file,
                       std::string& error) {
  // Results of an earlier check must not mix with this one. After a fault the struct holds the
  // records up to it.
  file = CheckedFile{};
  std::string_view rest(text);
  // As in the dialogue, 0x1A ends the file.
  rest = rest.substr(0, rest.find(kEndOfFileMark));
  int lineNumber = 0;
  bool hasData = false;
  while (!rest.empty()) {
    ++lineNumber;
    size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      // CR LF is taken as one line end, or the line numbers in messages would run double; a lone
      // CR or LF ends a line too.
      rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    std::string fault;
    size_t before = file.DataBytes;
    if (!CheckLine(line, memory, file, fault)) {
      error = name + ":" + std::to_string(lineNumber) + ": " + fault;
      return false;
    }
    // An S1 record with an address but no data bytes does not count as data here.
    hasData = hasData || file.DataBytes > before;
  }
  if (!hasData) {
    error = name + ":" + std::to_string(lineNumber) + ": no data record (S1) in the file";
    return false;
  }
  return true;
}

bool CheckDownloadFile(const std::string& path, Memory memory, CheckedFile& file, std::string& error) {
  // Checked on the file opened, as the transfer opens it, not on its name.
  RegularInput found = RegularInput::CannotOpen;
  uintmax_t size = 0;
  const int fd = OpenRegularInput(InputPathFor(path), found, size);
  if (fd < 0) {
    // errno is looked at only when the open itself failed; otherwise it says nothing about this
    // file.
    const char* why = found != RegularInput::CannotOpen ? "not a regular file"
                      : errno == ENOENT                 ? "no such file"
                                                        : std::strerror(errno);
    error = "romput: " + path + ": " + why;
    return false;
  }
  // From here the stream owns the descriptor and fclose closes it. If no stream was made, the
  // descriptor has to be closed by hand.
  std::FILE* in = size <= kDownloadFileCapacity ? ::fdopen(fd, "rb") : nullptr;
  if (in == nullptr) {
    ::close(fd);
    error = "romput: " + path + ": " + (size > kDownloadFileCapacity ? "larger than any EEPROM file (4 MiB)" : "cannot be read");
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t got = 0;
  // The size is tested again while reading, since the file may grow after it was measured; text
  // passes the limit by one buffer at most.
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= kDownloadFileCapacity)
    text.append(buffer, got);
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed || text.size() > kDownloadFileCapacity) {
    error = "romput: " + path + ": " + (failed ? "cannot be read" : "larger than any EEPROM file (4 MiB)");
    return false;
  }
  return CheckDownloadText(path, text, memory, file, error);
}

bool BootProgramReading::Take(char c) {
  // Once a data record is found the answer stays true and further characters change nothing.
  if (found_) return true;
  switch (state_) {
    case State::Outside:
      if (c == 'S') state_ = State::Type;
      return false;
    // A carriage return ends the wait, and the one character after it is taken whatever it is.
    case State::Handshake:
      if (c == '\r') state_ = State::Letter;
      return false;
    case State::Letter:
      state_ = State::Outside;
      return false;
    default: break;
  }
  int digit = DigitValue(c);
  if (digit < 0) {
    // S is no hexadecimal digit, so it ends up here and starts a new record in place of the broken
    // one.
    state_ = c == 'S' ? State::Type : State::Outside;
    return false;
  }
  if (state_ == State::Type) {
    type_ = digit;
    count_ = digits_ = 0;
    state_ = State::Count;
  } else if (state_ == State::Count) {
    count_ = count_ * 16 + digit;
    if (++digits_ == 2) {
      // The count is the pairs still to come; a count of 0 runs the boot program's counter round.
      if (count_ == 0) count_ = 256;
      // digits_ now counts down: a count of 3 leaves 6 digits, and the last of them ends the
      // record.
      digits_ = 2 * count_;
      state_ = State::Pairs;
    }
  } else if (--digits_ == 0) {
    EndRecord();
  }
  return found_;
}

void BootProgramReading::EndRecord() {
  // Here a count of 3, an address without data, is enough, unlike in CheckDownloadText.
  found_ = type_ == 1 && count_ >= 3;
  // Flipping bit 0 leaves bit 3 alone, so types 8 to F wait for the handshake: 9 ^ 1 = 8, while 1
  // ^ 1 = 0.
  state_ = ((type_ ^ 1) & 8) != 0 ? State::Handshake : State::Outside;
}

bool BootProgramFindsDataRecord(std::FILE* file) {
  BootProgramReading reading;
  Field field;
  // A field cut off by the end of the file is not sent: the transfer breaks down before it.
  while (!reading.FoundDataRecord() && !AtFileEnd(file) && ReadField(file, field)) {
    // One reading runs through all fields, so a record may begin in one field and end in a later
    // one.
    for (char c : field.View()) reading.Take(c);
  }
  // Puts the file back at its start, whatever the result, and clears the end-of-file mark.
  std::rewind(file);
  return reading.FoundDataRecord();
}

}  // namespace zq
