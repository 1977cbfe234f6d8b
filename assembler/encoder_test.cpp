/*
 * Checks instruction encoding at two depths: single statements encoded in memory by
 * EncodeInstruction, and whole sources run through RunAssembler with their S-record files read
 * back. For a single statement the fixture loads the tables, rebuilds the statement and error
 * state for each operand, and turns the resulting StatementState into object bytes to compare. The
 * data sheet rows feed both depths: ReadDataSheet derives the expected bytes and OperandFor the
 * operand text from the same fixed values, so those two must change together. Tables and expected
 * records come from the source tree under ZQ_SOURCE_DIR, while whole runs write only to a scratch
 * folder.
 */
#include "assembler/encoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assembler/assembly.h"
#include "assembler/driver.h"
#include "common/console.h"

#include <stdlib.h>

#include <filesystem>
#include <map>

namespace zq {
namespace {

const std::string kShippedTables = std::string(ZQ_SOURCE_DIR) + "/tables/";
// Must stay above kFixtureTables, which is built from it: strings at namespace scope are
// initialized in the order they are defined. The closing slash is needed because file names are
// appended directly.
const std::string kInstructionSet = std::string(ZQ_SOURCE_DIR) + "/tests/assembler/instruction_set/";
// LBRA (class 4) and ZAP (class 7 with a Direct form): what the chip lacks.
const std::string kFixtureTables = kInstructionSet + "fixture/";

using Bytes = std::vector<int>;
using Errors = std::vector<std::pair<int, int>>;  // number, column

// The object bytes of a statement as the S-record output writes them: the opcode
// bytes, then each operand value in (length - opcode width) / values bytes.
Bytes EmittedBytes(const StatementState& s) {
  Bytes bytes;
  if (s.OpcodeWidth == 2) bytes.push_back(s.OpcodeValue >> 8);
  bytes.push_back(s.OpcodeValue & 0xFF);
  // NextOperandSlot is the next free slot and slots count from 1, so 2 means one stored value. An
  // inherent instruction stores none and ends after its opcode.
  const int values = s.NextOperandSlot - 1;
  if (values <= 0) return bytes;
  // The operand width is derived, not stored: LDD #$1234 has length 3, opcode width 1 and one
  // value, so the value takes two bytes, $12 and $34. BRSET with length 4 and three values gives
  // one byte each. The division drops a remainder, which is why ExpectCases also compares
  // StatementLength.
  const int width = (s.StatementLength - s.OpcodeWidth) / values;
  for (int slot = 1; slot <= values; ++slot)
    for (int k = width - 1; k >= 0; --k) bytes.push_back((s.OperandValues[slot] >> (8 * k)) & 0xFF);
  return bytes;
}

// One statement with its expected outcome. The number of bytes is also the expected
// StatementLength, and errors must be listed in the order they are reported. The two defaulted
// members come last so that most rows can leave them out.
struct Case {
  const char* mnemonic;
  const char* operand;
  Bytes bytes;
  Errors errors;
  bool blankIndexMode = false;
  uint16_t locationCounter = 0x1000;
};

// Holds one assembly per test. Encode returns a reference into that assembly, so a result must be
// read before the next Encode replaces it.
class EncoderTest : public ::testing::Test {
 protected:
  // Must run before Encode, which dereferences assembly_. It returns void because ASSERT_TRUE
  // leaves the enclosing function with a plain return.
  void LoadTables(const std::string& directory) {
    environment_.Screen = &console_;
    environment_.ReadAnswer = [](std::string&) { return false; };
    assembly_ = NewAssembly(environment_);
    const TableLoadResult result = LoadMnemonicTables(assembly_->Tables, directory);
    ASSERT_TRUE(result.Ok) << result.Message;
  }

  // Encodes `mnemonic` with `operand` as the operand field (at column 21).
  const StatementState& Encode(const std::string& mnemonic, const std::string& operand,
                               uint16_t locationCounter = 0x1000, int pass = 2,
                               bool blankIndexMode = false) {
    Assembly& a = *assembly_;
    a.Run.PassNumber = static_cast<uint8_t>(pass);
    a.Run.LocationCounter = locationCounter;
    a.Options.BlankIndexMode = blankIndexMode;
    // Errors and statement start afresh on each call, so no operand slot or error carries over
    // from the case before. OperandStart is set after the reset, which would otherwise wipe it.
    a.Errors = ErrorState{};
    a.Statement = StatementState{};
    // The added blank ends the last field, since the operand scanners stop at a comma or a blank.
    // The operand starts at position 1 of the line, which is reported as column 21, so position 6
    // is column 26.
    a.Line().Assign(operand + " ");
    a.Statement.OperandStart = 1;
    const uint16_t slot = FindOperation(a.Tables, mnemonic);
    EXPECT_NE(slot, 0) << mnemonic;
    // Encodes directly in the requested pass, with no earlier pass 1 for the same statement. Slot
    // 0 stands for a mnemonic that was not found.
    EncodeInstruction(a, a.Tables.MnemonicTable[slot], 1);
    return a.Statement;
  }

  // Keeps the order of ErrorList, so a comparison also fails when the right errors come in another
  // order.
  Errors Recorded() const {
    Errors errors;
    for (size_t k = 0; k < assembly_->Errors.ErrorListLength; ++k)
      errors.emplace_back(assembly_->Errors.ErrorList[k].Number, assembly_->Errors.ErrorList[k].Column);
    return errors;
  }

  void ExpectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const StatementState& s = Encode(c.mnemonic, c.operand, c.locationCounter, 2, c.blankIndexMode);
      EXPECT_EQ(EmittedBytes(s), c.bytes) << c.mnemonic << " " << c.operand;
      EXPECT_EQ(s.StatementLength, c.bytes.size()) << c.mnemonic << " " << c.operand;
      EXPECT_EQ(Recorded(), c.errors) << c.mnemonic << " " << c.operand;
    }
  }

  // Declaration order matters: console_ takes the address of screen_, and members are destroyed in
  // reverse, so the assembly goes before the environment, console and text it was set up with.
  std::string screen_;
  Console console_{&screen_, false};
  AssemblerEnvironment environment_;
  std::unique_ptr<Assembly> assembly_;
};

// Covers the choice of form by prefix, by index register and by value. $40 is below 256 and
// becomes Direct, while $0100 is exactly 256 and becomes Extended. A failed range check still
// gives an instruction of full length, with 0 in place of the value.
TEST_F(EncoderTest, OperandFormsOfTheTableDrivenClasses) {
  LoadTables(kShippedTables);
  const std::vector<Case> kCases = {
      {"LDAA", "#$40", {0x86, 0x40}, {}},
      {"LDAA", "#-1", {0x86, 0xFF}, {}},            // -256..-1 pass the byte range
      {"LDAA", "#$100", {0x86, 0x00}, {{251, 22}}},
      {"LDAA", "#-257", {0x86, 0x00}, {{251, 22}}},
      {"LDAA", "$40", {0x96, 0x40}, {}},             // known, below 256: Direct
      {"LDAA", "$0100", {0xB6, 0x01, 0x00}, {}},
      {"LDAA", "*", {0x96, 0x40}, {}, false, 0x40},
      {"LDAA", "<$40", {0x96, 0x40}, {}},
      {"LDAA", "<$1234", {0x96, 0x00}, {{252, 22}}},
      {"LDAA", ">$40", {0xB6, 0x00, 0x40}, {}},
      {"LDAA", ",X", {0xA6, 0x00}, {}},
      {"ldaa", ",y", {0x18, 0xA6, 0x00}, {}},
      {"LDAA", ",Z", {0xA6, 0x00}, {{223, 22}}},
      {"LDAA", "$10,X", {0xA6, 0x10}, {}},
      {"LDAA", "$10,y", {0x18, 0xA6, 0x10}, {}},
      {"LDAA", "$100,X", {0xA6, 0x00}, {{252, 21}}},
      {"LDAA", "5,Z", {0xA6, 0x05}, {{212, 22}}},
      {"LDAA", "5,#3", {0xA6, 0x05}, {{212, 22}}},
      {"LDD", "#$1234", {0xCC, 0x12, 0x34}, {}},     // a 16-bit immediate value
      {"LDY", "#$1234", {0x18, 0xCE, 0x12, 0x34}, {}},
      {"LDY", "$12,X", {0x1A, 0xEE, 0x12}, {}},
      {"CPD", "$12,Y", {0xCD, 0xA3, 0x12}, {}},
      {"STAA", "#1", {0xA7, 0x01}, {{213, 21}}},     // no Immediate: encoded IndexedX
      {"NEG", "$12", {0x70, 0x00, 0x12}, {}},        // class 7: never Direct by value
      {"NEG", "<$12", {0x60, 0x12}, {{213, 21}}},
      {"JSR", "$12", {0x9D, 0x12}, {}},
  };
  ExpectCases(kCases);
}

// BRA is two bytes long, so from $1000 the displacement counts from $1002. RelativeOffset reports
// a target out of range but does not zero it: $1082 gives 128, error 250, and the byte $80 is
// still emitted.
TEST_F(EncoderTest, RelativeBranches) {
  LoadTables(kShippedTables);
  const std::vector<Case> kCases = {
      {"BRA", "$1002", {0x20, 0x00}, {}},            // the address after itself
      {"BRA", "$1000", {0x20, 0xFE}, {}},            // its own address
      {"BRA", "*", {0x20, 0xFE}, {}},
      {"BNE", "$1081", {0x26, 0x7F}, {}},
      {"BNE", "$1082", {0x26, 0x80}, {{250, 21}}},   // 128 beyond the next address
      {"BEQ", "$0F82", {0x27, 0x80}, {}},            // 128 before it
      {"BEQ", "$0F81", {0x27, 0x7F}, {{250, 21}}},
      {"BSR", "#>$1002", {0x8D, 0x00}, {}},          // prefixes are skipped
  };
  ExpectCases(kCases);
}

// BCLR $120 shows how errors add up. The value is above 255, so Extended is chosen; the class
// lacks it, which gives 213 at column 21 and a fall back to IndexedX. The address then fails its
// byte check, 223, and becomes 0. With no separator after it, the mask search stops at the second
// character, reports 213 at column 22 and reads "120" as decimal, $78.
TEST_F(EncoderTest, BitManipulation) {
  LoadTables(kShippedTables);
  const std::vector<Case> kCases = {
      {"BSET", "$20,#$80", {0x14, 0x20, 0x80}, {}},
      {"BSET", "<$20,#$80", {0x14, 0x20, 0x80}, {}},
      {"BSET", "$20,X,#$80", {0x1C, 0x20, 0x80}, {}},
      {"BCLR", ",Y,#1", {0x18, 0x1D, 0x00, 0x01}, {}},
      {"BCLR", "$120,#1", {0x15, 0x00, 0x01}, {{252, 21}}},
      {"BCLR", "$120", {0x1D, 0x00, 0x78}, {{213, 21}, {223, 21}, {213, 22}}},
      {"BSET", "$20,#$100", {0x14, 0x20, 0x00}, {{251, 26}}},
      {"BSET", "$20,$80", {0x1C, 0x20, 0x80}, {{212, 24}, {213, 25}}},
      {"BSET", "$20 X $80", {0x14, 0x20, 0x14}, {{213, 22}}},   // needs "#" without option X
      {"BSET", "$20 X $80", {0x1C, 0x20, 0x80}, {}, true},
      {"BSET", "$20 $80", {0x14, 0x20, 0x80}, {}, true},
      {"BSET", "$20,#$80", {0x14, 0x20, 0x80}, {}, true},
      {"BSET", "$20,$80", {0x14, 0x20, 0x80}, {}, true},
      {"BRSET", "$20,#$80,$1000", {0x12, 0x20, 0x80, 0xFC}, {}},
      {"BRCLR", "5,X,#1,$1004", {0x1F, 0x05, 0x01, 0x00}, {}},
      {"BRCLR", "5,Y,#1,$1005", {0x18, 0x1F, 0x05, 0x01, 0x00}, {}},
      {"BRSET", "$20,#$80,$1100", {0x12, 0x20, 0x80, 0xFC}, {{250, 30}}},
      {"BRSET", "$20 Y $80 $1000", {0x18, 0x1E, 0x20, 0x80, 0xFB}, {}, true},
  };
  ExpectCases(kCases);
}

// LBRA has a two-byte opcode but a one-byte displacement, counted from $1003. For ZAP <$1234 the
// whole value stays in its slot, and only the low byte $34 is emitted because the Direct form has
// room for one operand byte.
TEST_F(EncoderTest, WhatTheChipLacks) {
  LoadTables(kFixtureTables);
  const std::vector<Case> kCases = {
      {"LBRA", "$1003", {0x18, 0x20, 0x00}, {}},
      {"LBRA", "$1000", {0x18, 0x20, 0xFD}, {}},
      {"LBRA", "$1083", {0x18, 0x20, 0x80}, {{250, 21}}},
      {"ZAP", "$12", {0x80, 0x00, 0x12}, {}},          // plain: Extended all the same
      {"ZAP", "<$1234", {0x70, 0x34}, {}},            // "<" is not range-checked
      {"ZAP", "#1", {0x60, 0x01}, {{213, 21}}},
  };
  ExpectCases(kCases);
}

// In pass 1 the encoder returns once the length is set, so OpcodeWidth stays 0. Undefined symbols
// must not be reported here: branches, immediate values and indexed operands are sized without
// evaluating LATER, and a plain LATER is evaluated but not known, which selects the three-byte
// Extended form.
TEST_F(EncoderTest, PassOneSizesWithoutEncoding) {
  LoadTables(kShippedTables);
  struct SizeCase { const char* mnemonic; const char* operand; int length; };
  constexpr SizeCase kCases[] = {
      {"NOP", "", 1}, {"INY", "", 2}, {"BRA", "LATER", 2}, {"LDAA", "$40", 2},
      {"LDAA", "LATER", 3},  // not known in pass 1: Extended, as in pass 2
      {"LDAA", "#LATER", 2}, {"LDY", "LATER,X", 3}, {"BRSET", "LATER,#1,LATER", 4},
  };
  for (const SizeCase& c : kCases) {
    const StatementState& s = Encode(c.mnemonic, c.operand, 0x1000, 1);
    EXPECT_EQ(s.StatementLength, c.length) << c.mnemonic << " " << c.operand;
    EXPECT_EQ(s.OpcodeWidth, 0) << c.mnemonic;
    EXPECT_EQ(Recorded(), Errors{}) << c.mnemonic << " " << c.operand;
  }
}

// Every form of the data sheet, with operand values 12 (8-bit), 1234 (16-bit), mask 34
// and a branch target 56 bytes beyond the next instruction.
struct SheetRow {
  std::string mnemonic, mode, operandCodes;
  int cls = 0;
  Bytes bytes;
};

// Each line holds tab-separated cells: mnemonic, class, mode, opcode bytes, operand codes and at
// least one more. Shorter lines are skipped. A sheet that can't be opened gives an empty list,
// which the row count check in both tests catches.
std::vector<SheetRow> ReadDataSheet() {
  std::ifstream in(kInstructionSet + "zq4729-instructions.tsv");
  std::vector<SheetRow> rows;
  std::string line;
  std::getline(in, line);  // headings
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() < 6) continue;
    SheetRow row{fields[0], fields[2], fields[4], std::stoi(fields[1]), {}};
    std::stringstream opcode(fields[3]);
    for (std::string byte; opcode >> byte;) row.bytes.push_back(std::stoi(byte, nullptr, 16));
    std::stringstream operand(fields[4]);
    for (std::string code; operand >> code;) {
      if (code == "-") break;
      // Gives each operand code its byte: "hh ll" becomes $12 $34, matching the operand $1234, and
      // rr becomes the displacement $56. A change here needs the same change in OperandFor.
      const int value = code == "mm" ? 0x34 : code == "rr" ? 0x56 : code == "kk" || code == "ll" ? 0x34 : 0x12;
      row.bytes.push_back(value);
    }
    rows.push_back(row);
  }
  return rows;
}

std::string Hex(int value) {
  std::ostringstream out;
  out << '$' << std::uppercase << std::hex << value;
  return out.str();
}

// The operand text that selects the row's mode with the values above, at `address`.
std::string OperandFor(const SheetRow& row, int address) {
  // row.bytes holds opcode and operand bytes, so its size is the instruction length and the target
  // lies $56 beyond the next instruction. A class 15 IDX row of four bytes at $1000 gives
  // "$12,X,#$34,$105A".
  const std::string target = Hex(address + static_cast<int>(row.bytes.size()) + 0x56);
  const bool wide = row.operandCodes.find("hh") != std::string::npos ||
                    row.operandCodes.find("jj") != std::string::npos;
  std::string text;
  if (row.mode == "INH") return "";
  if (row.mode == "REL") return target;
  if (row.mode == "IMM") text = wide ? "#$1234" : "#$12";
  if (row.mode == "DIR") text = "$12";
  if (row.mode == "EXT") text = "$1234";
  if (row.mode == "IDX") text = "$12,X";
  if (row.mode == "IDY") text = "$12,Y";
  if (row.cls >= 14) text += ",#$34";
  if (row.cls == 15) text += "," + target;
  return text;
}

// The address given to OperandFor must equal the default location counter of Encode, or the
// relative displacements would not come out as $56.
TEST_F(EncoderTest, EveryFormOfTheDataSheet) {
  LoadTables(kShippedTables);
  const std::vector<SheetRow> rows = ReadDataSheet();
  ASSERT_EQ(rows.size(), 316u);
  for (const SheetRow& row : rows) {
    const std::string operand = OperandFor(row, 0x1000);
    const StatementState& s = Encode(row.mnemonic, operand);
    EXPECT_EQ(EmittedBytes(s), row.bytes) << row.mnemonic << " " << operand;
    EXPECT_EQ(Recorded(), Errors{}) << row.mnemonic << " " << operand;
  }
}

// Whole runs of the assembler in a scratch folder: the source copied there, the
// S-record file read back.
class AssemblerRun {
 public:
  AssemblerRun() {
    // Must be a writable array, because mkdtemp replaces the X characters in place. On failure
    // folder_ stays empty and the destructor removes nothing.
    char folder[] = "/tmp/zq_isa_XXXXXX";
    if (mkdtemp(folder) != nullptr) folder_ = folder;
  }
  ~AssemblerRun() {
    // With an error_code, remove_all reports a file system failure there instead of throwing out
    // of the destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  void WriteSource(const std::string& name, const std::string& text) {
    // Binary mode keeps the \r\n line ends as given. The temporary stream closes at the end of the
    // statement, so the text is on disk before Assemble runs.
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }
  void CopySource(const std::string& name) {
    std::filesystem::copy_file(kInstructionSet + name, folder_ + "/" + name);
  }
  // Assembles `name` with `options` (the text after ';') and `tables`; the exit status.
  int Assemble(const std::string& name, const std::string& options, const std::string& tables) {
    Console console(&screen_, false);
    AssemblerEnvironment environment;
    environment.TableDirectory = tables;
    environment.Screen = &console;
    environment.ReadAnswer = [](std::string&) { return false; };
    const std::string word = folder_ + "/" + name + (options.empty() ? "" : ";" + options);
    return RunAssembler(word, environment);
  }
  // A file that was never written reads as an empty string, so its absence shows up in the
  // comparison that follows.
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  const std::string& Screen() const { return screen_; }

 private:
  std::string folder_;
  std::string screen_;
};

std::string ReadFixture(const std::string& name) {
  std::ifstream in(kInstructionSet + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The data bytes of the S1 records by address.
std::map<int, int> RecordBytes(const std::string& records) {
  // In an S1 record the count covers two address bytes, the data and the checksum, hence count - 3
  // data bytes starting at character 8. A record beginning S1051000 holds two, for $1000 and
  // $1001. The checksum is not verified.
  std::map<int, int> bytes;
  std::istringstream lines(records);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("S1", 0) != 0 || line.size() < 10) continue;
    const int count = std::stoi(line.substr(2, 2), nullptr, 16);
    const int address = std::stoi(line.substr(4, 4), nullptr, 16);
    for (int k = 0; k < count - 3; ++k)
      bytes[(address + k) & 0xFFFF] = std::stoi(line.substr(8 + 2 * k, 2), nullptr, 16);
  }
  return bytes;
}

TEST(InstructionSet, EveryFormOfTheDataSheetThroughTheAssembler) {
  const std::vector<SheetRow> rows = ReadDataSheet();
  ASSERT_EQ(rows.size(), 316u);
  constexpr int kOrigin = 0x1000;
  std::string source = "         ORG   $1000\r\n";
  int address = kOrigin;
  for (const SheetRow& row : rows) {
    // The padding needs mnemonics of at most five characters to leave a blank before the operand;
    // beyond six the unsigned subtraction would wrap. Each operand is built for the row's own
    // address, so branch targets move along with the source.
    source += "         " + row.mnemonic + std::string(6 - row.mnemonic.size(), ' ') + OperandFor(row, address) + "\r\n";
    address += static_cast<int>(row.bytes.size());
  }
  source += "         END\r\n";
  AssemblerRun run;
  run.WriteSource("SHEET.ASC", source);
  ASSERT_EQ(run.Assemble("SHEET.ASC", "", kShippedTables), 0) << run.Screen();
  const std::map<int, int> bytes = RecordBytes(run.Read("SHEET.REC"));
  // Keys are distinct addresses, so an equal count rules out missing or surplus bytes in the
  // total. The loop below then compares row by row, where -1 marks an address without a byte and
  // can match no real one.
  EXPECT_EQ(bytes.size(), static_cast<size_t>(address - kOrigin));
  address = kOrigin;
  for (const SheetRow& row : rows) {
    Bytes got;
    for (size_t k = 0; k < row.bytes.size(); ++k) {
      const auto found = bytes.find(address + static_cast<int>(k));
      got.push_back(found == bytes.end() ? -1 : found->second);
    }
    EXPECT_EQ(got, row.bytes) << row.mnemonic << " " << row.mode;
    address += static_cast<int>(row.bytes.size());
  }
}

// Compares whole record files byte for byte, including the one from the source that ends with
// status 1: a run with errors still has to write its records. An empty tables entry selects the
// shipped tables.
TEST(InstructionSet, AddressingModeExamplesGiveTheirRecords) {
  struct Case { const char* source; const char* options; const char* tables; int status; };
  const Case kCases[] = {
      {"modes", "", "", 0},
      {"errors", "", "", 1},
      {"blanks", "X", "", 0},
      {"fixture", "", "fixture/", 0},
  };
  for (const Case& c : kCases) {
    AssemblerRun run;
    const std::string source = std::string(c.source) + ".ASC";
    run.CopySource(source);
    const std::string tables = *c.tables ? kInstructionSet + c.tables : kShippedTables;
    EXPECT_EQ(run.Assemble(source, c.options, tables), c.status) << c.source << run.Screen();
    EXPECT_EQ(run.Read(std::string(c.source) + ".REC"), ReadFixture(std::string(c.source) + ".REC")) << c.source;
  }
}

}  // namespace
}  // namespace zq
