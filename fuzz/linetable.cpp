// Any text as a line table: refused with a line number or read, never a
// crash; a table read answers every lookup inside its own records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "debugger/line_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zqdbg::LineTable table;
  std::string error;
  if (!zqdbg::ReadLineTable(text, table, error)) {
    if (error.empty() || error[0] < '1' || error[0] > '9') __builtin_trap();
    return 0;
  }
  for (const zqdbg::CodeRange& range : table.Ranges) {
    const zqdbg::ByteOrigin* origin = zqdbg::OriginOf(table, range.Address);
    if (origin == nullptr || static_cast<size_t>(origin->File) >= table.Files.size()) __builtin_trap();
    (void)zqdbg::SourceLineText(table, range.Address);
    (void)zqdbg::NameForAddress(table, range.Address);
    (void)zqdbg::StatementStart(table, static_cast<uint16_t>(range.Address + range.Count - 1));
    (void)zqdbg::AddressesOfLine(table, range.Origin.File, range.Origin.Line);
  }
  if (!table.Files.empty()) (void)zqdbg::FindFile(table, table.Files.back().Path);
  return 0;
}
