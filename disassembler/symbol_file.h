#pragma once
// Names for addresses from a zqtran listing (its symbol table) or from a map
// file of "NAME $HHHH" lines, which zqtran --map writes. Macro names carry no
// address and are left out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zqdis {

// More names than a listing can hold (the assembler keeps 1000) is no file of ours.
constexpr size_t kSymbolFileCapacity = 65536;

struct Symbol {
  std::string name;
  uint16_t value = 0;
};

struct SymbolTable {
  std::vector<Symbol> symbols;  // in the order of the file
  /// The first name for `value`, or nullptr.
  const Symbol* ForValue(uint16_t value) const;
  /// The symbol named `name` (case counts), or nullptr.
  const Symbol* ForName(std::string_view name) const;
};

/// True for a name that zqtran takes as a label: a letter, '_' or '.', then
/// letters, digits, '_' or '.', at most 8 characters.
bool IsLabelName(std::string_view name);

/// Reads the names of `text` (a listing when it holds "SYMBOL TABLE:", else a
/// map file) into `table`. A map line that is not "NAME $HHHH" is an error
/// naming its line; in a listing everything but the symbol rows is passed over.
bool ParseSymbols(std::string_view text, SymbolTable& table, std::string& error);

/// ParseSymbols on the file at `path`; errors name the file.
bool ReadSymbolFile(const std::string& path, SymbolTable& table, std::string& error);

}  // namespace zqdis
