#pragma once
// The check of a download file before a script sends anything: S-records with
// valid checksums, nothing outside a record, every data byte inside the
// memory chosen. The dialogue sends any file; a script must never half-program
// a board with a file that was never meant for it.
#include <cstddef>
#include <string>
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
  size_t DataBytes = 0;
  bool HasEndRecord = false;
};

/// Checks the text of a download file named `name`; false with `error` set to
/// "NAME:LINE: what is wrong" for the first fault.
bool CheckDownloadText(const std::string& name, const std::string& text, Memory memory, CheckedFile& file,
                       std::string& error);

/// Reads the file at `path` in full and checks it; false with `error` set.
bool CheckDownloadFile(const std::string& path, Memory memory, CheckedFile& file, std::string& error);

}  // namespace zq
