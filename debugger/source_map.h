#pragma once
// The program's source lines as the debugger steps by them: for every
// address, the line of the statement that put its byte there (inside a macro
// expansion the body's line) and the line of the top level that made it (the
// macro call's line), and which addresses begin a statement.
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zqdbg {

/// A source line: the index of its file in SourceMap::files, and its number
/// from 1 (0: no line).
struct SourcePlace {
  uint32_t file = 0;
  uint32_t line = 0;
  bool Known() const { return line != 0; }
  bool operator==(const SourcePlace&) const = default;
};

struct SourceMap {
  std::vector<std::string> files;  // as the user names them (as zqtran opened them)
  std::vector<std::string> paths;  // where to read each, when not its name
  std::vector<SourcePlace> inner = std::vector<SourcePlace>(0x10000);  // the statement's own line
  std::vector<SourcePlace> outer = std::vector<SourcePlace>(0x10000);  // the top-level line that made it
  std::bitset<0x10000> innerStarts;  // the first byte of a statement
  std::bitset<0x10000> outerStarts;  // the first byte of a top-level line's code
  // The sources' lines as SourceText read them, once for this map.
  mutable std::map<std::string, std::vector<std::string>> texts;

  /// Puts the byte at `address` on the lines given (outer = inner outside macros).
  void Add(uint16_t address, SourcePlace innerPlace, SourcePlace outerPlace);
  /// The index of `name` in files, added when new.
  uint32_t File(const std::string& name);
  /// The index of the file named `name` (the whole name, or its last part), or −1.
  int FindFile(const std::string& name) const;
  /// Marks the starts from the places (after the last Add).
  void MarkStarts();
  /// The first address of each piece of code the line `place` made, at the
  /// top level or in a macro body; empty when it made none.
  std::vector<uint16_t> AddressesOf(SourcePlace place) const;
  /// The greatest line number with code in `file`.
  uint32_t LastLine(uint32_t file) const;
};

}  // namespace zqdbg
