#pragma once
// The S-record object file: one header record, data records of at most 30 bytes
// in source order, one end record; written in pass 2 at the end of every statement.
#include <array>
#include <cstdint>
#include <string_view>

#include "assembler/text_files.h"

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
  OutputFile File;
};

/// End of a pass-2 statement: header when due, AddressText, an instruction's
/// CodeText, then the bytes into the records.
void EmitStatementCode(Assembly& assembly);
/// Appends one data byte (two hexadecimal characters); a full record is written.
void AppendRecordByte(Assembly& assembly, char high, char low);
/// The name directive: up to 8 characters into the header record.
void SetHeaderName(Assembly& assembly, std::string_view name);
/// The end directive's operand becomes the end record's address.
void SetStartAddress(Assembly& assembly, uint16_t value);

}  // namespace zq
