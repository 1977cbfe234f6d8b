#pragma once
// The check of a download file before a script sends anything: S-records with
// valid checksums, nothing outside a record, every data byte inside the
// memory chosen. A script must never half-program a board with a file that was
// never meant for it. The dialogue sends what the boot program skips, as it
// always did, but not a file in which the boot program finds no data record.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "loader/command_line.h"

namespace zq {

/// Larger files cannot be meant for a 32 KiB EEPROM (and an endless device is not read for ever).
constexpr size_t kDownloadFileCapacity = 4 * 1024 * 1024;

struct CheckedFile {
  /// The characters that go over the line, in order: the records back to back.
  std::string Characters;
  /// Where each record ends in Characters (for the echo, one row per record).
  std::vector<size_t> RecordEnds;
  /// Where each data byte ends in Characters (its second digit): what is done of the program.
  std::vector<size_t> ByteEnds;
  size_t DataBytes = 0;
  bool HasEndRecord = false;
};

/// Checks the text of a download file named `name`; false with `error` set to
/// "NAME:LINE: what is wrong" for the first fault.
bool CheckDownloadText(const std::string& name, const std::string& text, Memory memory, CheckedFile& file,
                       std::string& error);

/// Reads the file at `path` in full and checks it; false with `error` set.
bool CheckDownloadFile(const std::string& path, Memory memory, CheckedFile& file, std::string& error);

/// The characters sent to the boot program, read as it reads them: outside a record
/// anything but S is skipped; a record is its type digit, its count and as many pairs
/// of upper-case hexadecimal digits (the checksum last, not checked); any other
/// character abandons it (an S starts the next); after S8 to SF a handshake is awaited.
class BootProgramReading {
 public:
  /// Takes the next character; true once an S1 record with room for its address
  /// (a count of 3 or more) has been read to its checksum.
  bool Take(char c);
  bool FoundDataRecord() const { return found_; }

 private:
  enum class State { Outside, Type, Count, Pairs, Handshake, Letter };
  void EndRecord();
  State state_ = State::Outside;
  int type_ = 0;
  int count_ = 0;
  int digits_ = 0;  // digits of the count read, then digits of the pairs left
  bool found_ = false;
};

/// True when the boot program finds a data record (BootProgramReading) in the fields the
/// dialogue sends of `file`, read from where it stands to the end; the file is rewound.
bool BootProgramFindsDataRecord(std::FILE* file);

}  // namespace zq
