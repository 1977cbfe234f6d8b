// Arbitrary table files: the loader must accept or refuse them without a crash,
// an overrun or a hang, and what it accepts must be searchable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assembler/mnemonic_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // CODES.ASC, a NUL, OFFSETS.ASC; without a NUL both files get the whole input.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view codes = input.substr(0, split);
  const std::string_view offsets = split == std::string_view::npos ? input : input.substr(split + 1);
  zq::MnemonicTables tables;
  const zq::TableLoadResult result = zq::LoadMnemonicTablesFromText(tables, codes, offsets);
  if (!result.Ok) return 0;
  for (int slot = 0; slot <= tables.MnemonicCount; ++slot) {
    const uint16_t found = zq::FindOperation(tables, zq::SlotNameOf(tables.MnemonicTable[slot]));
    if (found >= tables.MnemonicCount) __builtin_trap();
  }
  zq::FindOperation(tables, codes.substr(0, 12));
  return 0;
}
