/*
 * Turns two tab-separated texts and a built-in directive list into tables for lookup by mnemonic,
 * opcode, register name or directive name. Each parsed table is built on the first call that needs
 * it and is not changed afterwards. The indexes by name and by opcode hold pointers into the one
 * vector that InstructionForms returns, so that vector has to stay as it is for as long as the
 * indexes are used. A lookup that finds nothing gives null, or an empty vector that outlives the
 * call.
 */
#include "language_server/chip_sheet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <sstream>

namespace zq::ls {

// A const at namespace scope is local to its source file unless it is declared extern, so the word
// is needed here to reach the texts defined elsewhere.
extern const std::string_view kInstructionSheetText;
extern const std::string_view kRegisterSheetText;

namespace {

// The cast to unsigned char matters: std::toupper has undefined behaviour for a negative char,
// which any byte from 0x80 up can be.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits a text into rows of cells after dropping its first line. An empty cell between two tabs
// is kept, but nothing is added after a final tab: "a\t\tb" gives three cells and "a\t" gives one.
// An empty line gives a row without cells, so callers check the size before they index.
std::vector<std::vector<std::string>> TableRows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

std::vector<InstructionForm> ReadForms() {
  std::vector<InstructionForm> forms;
  for (const auto& f : TableRows(kInstructionSheetText)) {
    // Cells 0 and 2 to 8 are read below, so a shorter row is left out as a whole.
    if (f.size() < 9) continue;
    InstructionForm form;
    form.Mnemonic = f[0];
    form.Mode = f[2];
    // Blanks go and letters become capitals, so "18 a6" is stored as "18A6". FormOfCode relies on
    // this, since it tells prefixed from plain opcodes by a length of 4 or 2 characters.
    for (char c : f[3])
      if (c != ' ') form.Opcode.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    form.Operand = f[4];
    form.Length = std::atoi(f[5].c_str());
    // A dash becomes -1 and not 0, so that users can tell an unknown count from a number;
    // RecordStatement adds up only counts from 0 up.
    form.Cycles = f[6] == "-" ? -1 : std::atoi(f[6].c_str());
    form.Flags = f[7];
    form.Operation = f[8];
    forms.push_back(form);
  }
  return forms;
}

std::vector<ChipRegister> ReadRegisters() {
  std::vector<ChipRegister> registers;
  for (const auto& f : TableRows(kRegisterSheetText)) {
    if (f.size() < 3) continue;
    // The address cell is read as hexadecimal. std::stoul throws when the cell does not begin with
    // a number, so every row of three or more cells must have one there.
    registers.push_back({static_cast<uint16_t>(std::stoul(f[0], nullptr, 16)), f[1], f[2]});
  }
  return registers;
}

// DirectiveNamed compares five characters and takes the first match, so a new entry must differ
// from the others within its first five. The views point at string literals, which live as long as
// the program.
const std::vector<DirectiveInfo> kDirectives = {
    {"ORG", "ORG expression", "sets the location counter"},
    {"EQU", "NAME EQU expression", "gives the label a fixed value"},
    {"SET", "NAME SET expression", "gives the label a value that a later SET may change"},
    {"FCB", "FCB byte,byte,...", "bytes of the values given"},
    {"DB", "DB byte,byte,...", "bytes of the values given (FCB)"},
    {"FDB", "FDB word,word,...", "16-bit words of the values given, high byte first"},
    {"DW", "DW word,word,...", "16-bit words of the values given (FDB)"},
    {"FCC", "FCC /text/", "the characters between the delimiters"},
    {"RMB", "RMB count", "reserves count bytes without code"},
    {"DS", "DS count", "reserves count bytes without code (RMB)"},
    {"FILL", "FILL count,value", "count bytes of value"},
    {"NAM", "NAM name", "the program name in the S-record header"},
    {"OPT", "OPT item,...", "listing options: L, NOL, S, NOS, P=n, ..."},
    {"PAGE", "PAGE", "starts a new listing page"},
    {"SPC", "SPC n", "n empty lines in the listing"},
    {"INCLUDE", "INCLUDE file", "assembles the lines of the file here (three levels)"},
    {"END", "END [start]", "ends the source; the start address goes into the end record"},
    {"MACRO", "NAME MACRO", "begins the definition of macro NAME, up to ENDM"},
    {"MACR", "NAME MACR", "begins the definition of macro NAME (MACRO)"},
    {"ENDM", "ENDM", "ends a macro definition"},
    {"IFEQ", "IFEQ expression", "assembles up to ENDC when the value is zero"},
    {"IFNE", "IFNE expression", "assembles up to ENDC when the value is not zero"},
    {"IFGT", "IFGT expression", "assembles up to ENDC when the value is positive"},
    {"IFLT", "IFLT expression", "assembles up to ENDC when the value is negative"},
    {"IFC", "IFC 'a','b'", "assembles up to ENDC when the two strings are equal"},
    {"IFNC", "IFNC 'a','b'", "assembles up to ENDC when the two strings differ"},
    {"ENDC", "ENDC", "ends a conditional block"},
    {"ENDIF", "ENDIF", "ends a conditional block (ENDC)"},
};

}  // namespace

const std::vector<InstructionForm>& InstructionForms() {
  static const std::vector<InstructionForm> forms = ReadForms();
  return forms;
}

const std::vector<const InstructionForm*>& FormsOf(std::string_view mnemonic) {
  static const std::vector<const InstructionForm*> kNone;
  // Asked for on every line of every edit: an index by name.
  static const std::map<std::string, std::vector<const InstructionForm*>, std::less<>> byName = [] {
    // The transparent comparison std::less<> lets the map be searched with other string types
    // without changing the key type.
    std::map<std::string, std::vector<const InstructionForm*>, std::less<>> map;
    // The loop variable must be a reference: its address is stored, and the address of a copy
    // would dangle after each turn.
    for (const InstructionForm& form : InstructionForms()) map[form.Mnemonic].push_back(&form);
    return map;
  }();
  // Names that are empty or longer than eight characters are turned away before a capitalised copy
  // is made.
  if (mnemonic.empty() || mnemonic.size() > 8) return kNone;
  const auto found = byName.find(Upper(mnemonic));
  return found == byName.end() ? kNone : found->second;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The position counts characters, not bytes: 0 is the first byte of "18A6" and 2 the second. The
// result is -1 when fewer than two characters are left or one is no hexadecimal digit.
int HexByte(std::string_view code, size_t at) {
  if (code.size() < at + 2) return -1;
  const int high = HexDigit(code[at]), low = HexDigit(code[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The page of the opcode: 0 without a prefix, 1 to 3 after $18, $1A, $CD.
int PageOf(int prefix) { return prefix == 0x18 ? 1 : prefix == 0x1A ? 2 : prefix == 0xCD ? 3 : 0; }

}  // namespace

const InstructionForm* FormOfCode(std::string_view code) {
  // Asked for on every instruction of every edit: a table by page and opcode.
  using Pages = std::array<std::array<const InstructionForm*, 256>, 4>;
  static const Pages byOpcode = [] {
    // The braces set every entry to null, which is what an unassigned opcode then returns.
    Pages pages{};
    for (const InstructionForm& form : InstructionForms()) {
      const int first = HexByte(form.Opcode, 0);
      const int second = HexByte(form.Opcode, 2);
      if (first < 0) continue;
      // A four-character opcode goes to the page of its prefix: "18A6" lands in page 1 at 0xA6.
      // One without a known prefix is not entered. If two forms share an opcode, the later one
      // replaces the earlier.
      if (form.Opcode.size() == 4 && second >= 0 && PageOf(first) != 0)
        pages[static_cast<size_t>(PageOf(first))][static_cast<size_t>(second)] = &form;
      else if (form.Opcode.size() == 2)
        pages[0][static_cast<size_t>(first)] = &form;
    }
    return pages;
  }();
  const int first = HexByte(code, 0);
  if (first < 0) return nullptr;
  const int page = PageOf(first);
  // Without a prefix the first byte decides and the rest is ignored as operand: "A610" finds the
  // form of A6.
  if (page == 0) return byOpcode[0][static_cast<size_t>(first)];
  const int second = HexByte(code, 2);
  // A prefix with no valid byte after it matches no form.
  return second < 0 ? nullptr : byOpcode[static_cast<size_t>(page)][static_cast<size_t>(second)];
}

const std::vector<ChipRegister>& ChipRegisters() {
  static const std::vector<ChipRegister> registers = ReadRegisters();
  return registers;
}

// Only the name asked for is capitalised; the table's names are compared as they stand.
const ChipRegister* RegisterNamed(std::string_view name) {
  const std::string upper = Upper(name);
  for (const ChipRegister& r : ChipRegisters())
    if (r.Name == upper) return &r;
  return nullptr;
}

const std::vector<DirectiveInfo>& Directives() { return kDirectives; }

const DirectiveInfo* DirectiveNamed(std::string_view name) {
  // Cutting both sides to five characters makes "INCLUDE" and "INCLU" the same. Shorter names must
  // still match in full, which is why MACR has an entry of its own beside MACRO.
  const std::string key = Upper(name).substr(0, 5);
  if (key.empty()) return nullptr;
  for (const DirectiveInfo& d : kDirectives)
    if (Upper(d.Name).substr(0, 5) == key) return &d;
  return nullptr;
}

}  // namespace zq::ls
