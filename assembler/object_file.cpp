/*
 * Turns the code of pass-2 statements into S-record lines. EmitStatementCode builds the code text
 * and its digit pairs pass through AppendRecordByte into the one RecordBuffer, until the record is
 * full or the location jumps; FlushRecord then adds count and checksum and writes the line. Buffer
 * positions start at 1: type at 1, count at 3, address at 5, data from 9. RecordLength is the last
 * position in use, 8 for an empty record. Header and end records are built in the same buffer, so
 * the header must go out before data gathers and the end record after the last flush.
 */
#include "assembler/object_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "assembler/assembly.h"
#include "common/file_names.h"
#include "common/hex_text.h"

namespace zq {
namespace {

// Right for 0 to 9 and capital A to F only: 'A' is 0x41, less 0x37 gives 10, but 'a' would give
// 42.
int DigitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c - 0x37; }

// The checksum pair of the record text from `first` to `last`: the complement of
// the low byte of the sum of the pairs.
void RecordChecksum(Assembly& a, const char* text, int first, int last, char* out) {
  unsigned sum = 0;
  // Both ends are included, so whole pairs need an odd difference: 3 to 24 is 22 digits, 11 pairs.
  // For other spans the sum stays 0 and the pair put out is FF.
  if (last - first < 1 || (last - first) % 2 == 0) {
    if (a.Listing.File.IsOpen()) {
      a.Listing.File.Write("S record checksum error");
      a.Listing.File.EndLine();
    }
  } else {
    for (int i = first; i < last; i += 2) sum += static_cast<unsigned>(16 * DigitValue(text[i]) + DigitValue(text[i + 1]));
  }
  // With the default header the pairs 0B, 00, 00 and eight times 20 add up to 0x10B; the low byte
  // 0B gives F4.
  PutCodeHex(out, static_cast<uint16_t>(~sum), 2);
}

void WriteRecordLine(ObjectOutput& object, int lastPosition) {
  object.File.Write(std::string_view(object.RecordBuffer.data() + 1, static_cast<size_t>(lastPosition)));
  object.File.EndLine();
}

void StartDataRecord(ObjectOutput& object) {
  std::memcpy(object.RecordBuffer.data() + 1, "S1000000", 8);
  object.RecordLength = 8;
}

void WriteHeaderRecord(Assembly& a) {
  ObjectOutput& object = a.Object;
  char* buffer = object.RecordBuffer.data();
  // The count 0B is 11 bytes: 2 of address, 8 of name, 1 of checksum.
  std::memcpy(buffer + 1, "S00B0000", 8);
  std::memcpy(buffer + 9, object.HeaderText.data(), object.HeaderText.size());
  RecordChecksum(a, buffer, 3, 24, buffer + 25);
  WriteRecordLine(object, 26);
  // This wipes the address text at position 5, so the header has to be written before FlushRecord
  // sets an address there.
  StartDataRecord(object);
  object.HeaderPending = false;
}

void FlushRecord(Assembly& a, uint16_t next) {
  ObjectOutput& object = a.Object;
  char* buffer = object.RecordBuffer.data();
  if (object.RecordLength > 8) {
    if (object.FirstRecordPending) {
      // The first data record written supplies the end record's address, unless SetStartAddress
      // has already given one.
      std::memcpy(object.StartAddressText.data(), buffer + 5, 4);
      object.FirstRecordPending = false;
    }
    // The count covers address, data and checksum: a full record ends at position 68, and 66 / 2 =
    // 33 is 2 + 30 + 1.
    PutCodeHex(buffer + 3, static_cast<uint16_t>((object.RecordLength - 2) / 2), 2);
    RecordChecksum(a, buffer, 3, object.RecordLength, buffer + object.RecordLength + 1);
    WriteRecordLine(object, object.RecordLength + 2);
    object.RecordLength = 8;
  }
  // Done even when no data was pending, so that a jump also moves the address of a still empty
  // record.
  object.RecordAddress = next;
  PutCodeHex(buffer + 5, next, 4);
}

void WriteEndRecord(Assembly& a) {
  ObjectOutput& object = a.Object;
  char* buffer = object.RecordBuffer.data();
  std::memcpy(buffer + 1, "S903", 4);
  std::memcpy(buffer + 5, object.StartAddressText.data(), 4);
  RecordChecksum(a, buffer, 3, 8, buffer + 9);
  WriteRecordLine(object, 10);
  object.EndRecordWritten = true;
}

void AppendCodeToRecord(Assembly& a, bool append, bool contiguous) {
  const StatementState& st = a.Statement;
  if (append && st.CodeTextLength > 0) {
    for (int i = 0; i + 1 < st.CodeTextLength; i += 2) AppendRecordByte(a, st.CodeText[static_cast<size_t>(i)], st.CodeText[static_cast<size_t>(i + 1)]);
  }
  // The statement's own bytes are already in the buffer here, so the next record starts just
  // behind the statement.
  if (!contiguous) FlushRecord(a, static_cast<uint16_t>(a.Run.LocationCounter + st.StatementLength));
  // WriteEndRecord overwrites positions 1 to 10, so data still pending at the end statement must
  // have been flushed by the line above, which takes `contiguous` false.
  if (a.Run.EndSeen) WriteEndRecord(a);
}

}  // namespace

void AppendRecordByte(Assembly& a, char high, char low) {
  if (!a.Options.ObjectOutputEnabled) return;
  ObjectOutput& object = a.Object;
  if (object.HeaderPending) WriteHeaderRecord(a);
  // The address the byte will get: with RecordAddress 0x1000 and RecordLength 12, two bytes are in
  // and this one goes to 0x1002.
  if (a.Debug.Active) NoteDebugByte(a, static_cast<uint16_t>(object.RecordAddress + (object.RecordLength - 8) / 2));
  object.RecordBuffer[static_cast<size_t>(object.RecordLength + 1)] = high;
  object.RecordBuffer[static_cast<size_t>(object.RecordLength + 2)] = low;
  object.RecordLength += 2;
  if (object.RecordLength == 8 + 2 * kRecordDataBytes)
    FlushRecord(a, static_cast<uint16_t>(object.RecordAddress + kRecordDataBytes));
}

void EmitStatementCode(Assembly& a) {
  StatementState& st = a.Statement;
  if (a.Object.HeaderPending && a.Options.ObjectOutputEnabled) WriteHeaderRecord(a);
  PutCodeHex(st.AddressText.data(), a.Run.LocationCounter, 4);
  // Classes above 100 keep the CodeText they arrive with; only the address text is renewed for
  // them.
  if (st.Class <= 100) {
    st.CodeTextLength = 0;
    AppendCodeText(a, st.OpcodeValue, 2 * st.OpcodeWidth);
    const int values = st.NextOperandSlot - 1;
    if (values >= 1 && values <= kOperandSlots && st.StatementLength > st.OpcodeWidth) {
      // The bytes behind the opcode are shared equally: length 5, opcode 1 and two operands give 2
      // bytes each. A remainder of the division is made up with zero bytes at the end.
      const int width = (st.StatementLength - st.OpcodeWidth) / values;
      for (int k = 1; k <= values; ++k) {
        // An operand wider than 2 bytes shows its value behind leading zeros.
        for (int extra = width - 2; extra > 0; --extra) AppendCodeText(a, 0, 2);
        AppendCodeText(a, st.OperandValues[static_cast<size_t>(k)], width >= 2 ? 4 : 2 * width);
      }
    }
    // The bytes that go out must fill the length the location counter advances by.
    while (st.CodeTextLength < 2 * st.StatementLength && st.CodeTextLength + 2 <= kCodeTextCapacity)
      AppendCodeText(a, 0, 2);
  }
  if (a.Options.ObjectOutputEnabled) AppendCodeToRecord(a, st.AppendCodeFlag, st.ContiguousFlag);
}

void SetHeaderName(Assembly& a, std::string_view name) {
  // A shorter name leaves the preset blanks behind it: "AB" gives 4142 and six times 20. The text
  // is copied when the header record is written, so a later call no longer reaches the file.
  const size_t count = name.size() < 8 ? name.size() : 8;
  for (size_t k = 0; k < count; ++k)
    PutHexText(a.Object.HeaderText.data() + 2 * k, static_cast<uint8_t>(name[k]), 2);
}

void SetStartAddress(Assembly& a, uint16_t value) {
  PutHexText(a.Object.StartAddressText.data(), value, 4);
  // Keeps FlushRecord from replacing this address with that of the first data record.
  a.Object.FirstRecordPending = false;
}

bool RemoveUnfinishedRecordFile(Assembly& a) {
  if (!a.Options.ObjectOutputEnabled) return false;
  const bool written = !a.Object.File.Failed();
  const bool whole = a.Object.EndRecordWritten && written;
  // Without an end directive a run that went through both passes keeps its file.
  const bool stopped = a.Run.AbortRequested || !written;
  if (whole || !stopped) return false;
  // A device the name leads to (/dev/full) is left alone; a link to it goes.
  const std::string path = DropDrive(a.Options.RecordFileName);
  struct stat info {};
  // lstat describes a link itself where stat would follow it, and unlink likewise takes away the
  // link and not its target.
  if (::lstat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) return false;
  if (::unlink(path.c_str()) != 0) return false;
  a.Screen().Write(a.Options.RecordFileName + std::string(kRemovedUnfinished));
  a.Screen().EndLine();
  return true;
}

}  // namespace zq
