/*
 * Turns text into name and value pairs kept in file order, and looks them up by scanning from the
 * front. ReadSymbolFile loads the text and hands it to ParseSymbols, which settles on one of two
 * row parsers for the whole text. Both parsers split rows with Words, test names with IsLabelName
 * and append through Add, which enforces the capacity. A failure comes back as false with a
 * message, and names appended before it stay in the table.
 */
#include "disassembler/symbol_file.h"

#include "common/hex_text.h"
#include "disassembler/file_input.h"

namespace zqdis {
namespace {

bool LabelStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.'; }
bool LabelCharacter(char c) { return LabelStart(c) || (c >= '0' && c <= '9'); }

// "$HHHH" in a map file; four digits without '$' in a listing.
bool ParseValue(std::string_view text, uint16_t& value) {
  // Four digits at most keep v within $FFFF, so the cast below loses nothing. On failure the
  // caller's value is left alone.
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    const int digit = zq::HexDigitValue(c);
    if (digit < 0) return false;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  value = static_cast<uint16_t>(v);
  return true;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f')) ++i;
    const size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f')) ++i;
    // Blanks at the end of a line leave start at the line's end, and this test drops that empty
    // word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool Add(SymbolTable& table, std::string_view name, uint16_t value, std::string& error) {
  if (table.symbols.size() == kSymbolFileCapacity) {
    error = "more than " + std::to_string(kSymbolFileCapacity) + " names";
    return false;
  }
  table.symbols.push_back({std::string(name), value});
  return true;
}

// A row of the listing's symbol table: one or two "NAME HHHH" (or "NAME MACRO") pairs.
bool ParseListingRow(std::string_view line, SymbolTable& table, std::string& error) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty() || words.size() % 2 != 0 || words.size() > 4) return true;
  uint16_t value = 0;
  // Checks the whole row before anything is added, so a bad second pair also discards the first.
  // The length test is needed because ParseValue alone would take "12".
  for (size_t i = 0; i < words.size(); i += 2)
    if (!IsLabelName(words[i]) || (words[i + 1] != "MACRO" && (words[i + 1].size() != 4 || !ParseValue(words[i + 1], value))))
      return true;
  // Parses again because value holds only the last number from the loop above. By now just a full
  // table can make this fail.
  for (size_t i = 0; i < words.size(); i += 2)
    if (words[i + 1] != "MACRO" && (!ParseValue(words[i + 1], value) || !Add(table, words[i], value, error))) return false;
  return true;
}

bool ParseMapLine(std::string_view line, int number, SymbolTable& table, std::string& error) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return true;
  uint16_t value = 0;
  // The tests run left to right, so the size is known before words[1][0] is read. Short values
  // pass: "$40" gives $0040.
  if (words.size() != 2 || !IsLabelName(words[0]) || words[1].size() < 2 || words[1][0] != '$' ||
      !ParseValue(words[1].substr(1), value)) {
    error = "line " + std::to_string(number) + ": not NAME $HHHH";
    return false;
  }
  return Add(table, words[0], value, error);
}

}  // namespace

bool IsLabelName(std::string_view name) {
  if (name.empty() || name.size() > 8 || !LabelStart(name[0])) return false;
  for (char c : name)
    if (!LabelCharacter(c)) return false;
  return true;
}

// The pointer leads into the vector, so adding symbols may invalidate it.
const Symbol* SymbolTable::ForValue(uint16_t value) const {
  for (const Symbol& s : symbols)
    if (s.value == value) return &s;
  return nullptr;
}

const Symbol* SymbolTable::ForName(std::string_view name) const {
  for (const Symbol& s : symbols)
    if (s.name == name) return &s;
  return nullptr;
}

bool ParseSymbols(std::string_view text, SymbolTable& table, std::string& error) {
  const size_t heading = text.find("SYMBOL TABLE:");
  const bool listing = heading != std::string_view::npos;
  // Drops the code rows ahead of the table, which could otherwise pass for symbol rows.
  if (listing) text = text.substr(heading);
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a line feed must empty text here, since npos + 1 wraps to 0 and the loop
    // would never end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (listing) {
      if (line.starts_with("Total errors:")) break;
      if (!ParseListingRow(line, table, error)) return false;
    } else if (!ParseMapLine(line, number, table, error)) {
      return false;
    }
  }
  return true;
}

bool ReadSymbolFile(const std::string& path, SymbolTable& table, std::string& error) {
  std::string content;
  if (!ReadWholeFile(path, content, error)) return false;
  if (!ParseSymbols(content, table, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace zqdis
