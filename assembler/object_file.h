#pragma once
// The S-record object file: one header record, data records of at most 30 bytes
// in source order, one end record; written in pass 2 at the end of every statement.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "assembler/text_files.h"
#include "common/hex_text.h"

namespace zq {

struct Assembly;

constexpr int kRecordDataBytes = 30;
constexpr int kRecordBufferSize = 81;

struct ObjectOutput {
  std::array<char, kRecordBufferSize + 1> RecordBuffer{};  // positions 1..81
  int RecordLength = 8;
  uint16_t RecordAddress = 0;
  std::array<char, 16> HeaderText{'2', '0', '2', '0', '2', '0', '2', '0',
                                  '2', '0', '2', '0', '2', '0', '2', '0'};
  std::array<char, 4> StartAddressText{'0', '0', '0', '0'};
  bool HeaderPending = true;
  bool FirstRecordPending = true;
  bool EndRecordWritten = false;
  OutputFile File;
};

/// The two hexadecimal digits of every byte value, one pair after the other.
inline constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (unsigned value = 0; value < 256; ++value) {
    pairs[2 * value] = "0123456789ABCDEF"[value >> 4];
    pairs[2 * value + 1] = "0123456789ABCDEF"[value & 0xF];
  }
  return pairs;
}();

/// PutHexText, with the four or two digits of addresses and code bytes taken a
/// byte at a time from a table: every statement of pass 2 writes several.
inline void PutCodeHex(char* out, uint16_t value, int digits) {
  if (digits == 4) {
    std::memcpy(out, kHexPairs.data() + 2 * (value >> 8), 2);
    std::memcpy(out + 2, kHexPairs.data() + 2 * (value & 0xFF), 2);
  } else if (digits == 2) {
    std::memcpy(out, kHexPairs.data() + 2 * (value & 0xFF), 2);
  } else {
    PutHexText(out, value, digits);
  }
}

/// End of a pass-2 statement: header when due, AddressText, an instruction's
/// CodeText, then the bytes into the records.
void EmitStatementCode(Assembly& assembly);
/// Appends one data byte (two hexadecimal characters); a full record is written.
void AppendRecordByte(Assembly& assembly, char high, char low);
/// The name directive: up to 8 characters into the header record.
void SetHeaderName(Assembly& assembly, std::string_view name);
/// The end directive's operand becomes the end record's address.
void SetStartAddress(Assembly& assembly, uint16_t value);

/// Said on the screen after the name of an output file that a run removes because
/// it stopped before the end record.
inline constexpr std::string_view kRemovedUnfinished = " removed: the assembly did not finish";

/// After the files are closed: an S-record file without its end record, or cut
/// short by a full disk, of a run that stopped early would pass for a whole
/// program. It is removed and said so; true then. A run that reached the end
/// directive keeps its file, errors or not.
bool RemoveUnfinishedRecordFile(Assembly& assembly);

}  // namespace zq
