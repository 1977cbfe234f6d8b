// zqtran --debug on real programs: the examples and random programs with
// include files and macros, assembled with and without the option. The
// outputs must be the same, and every byte of the S-records must have in the
// table the file and line that the listing gives it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "debugger/line_table.h"

namespace zqdbg {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zqdbg-XXXXXX").string();
    Path = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() { fs::remove_all(Path); }
  fs::path Path;
};

// Runs zqtran in `folder` on `word`; the screen and standard error kept in files.
int Assemble(const fs::path& folder, const std::string& options, const std::string& word) {
  const std::string command = "cd '" + folder.string() + "' && '" ZQTRAN_PATH "' " + options + " '" + word +
                              "' > screen.txt 2> errors.txt";
  return std::system(command.c_str());
}

// The bytes of an S-record file by address (S1 records; checksums as written).
std::map<uint16_t, uint8_t> RecordBytes(const std::string& text) {
  std::map<uint16_t, uint8_t> bytes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("S1", 0) != 0) continue;
    const unsigned count = std::stoul(line.substr(2, 2), nullptr, 16);
    const unsigned address = std::stoul(line.substr(4, 4), nullptr, 16);
    for (unsigned k = 0; k + 3 < count; ++k)
      bytes[static_cast<uint16_t>(address + k)] = static_cast<uint8_t>(std::stoul(line.substr(8 + 2 * k, 2), nullptr, 16));
  }
  return bytes;
}

// What the listing says about a byte: the listing's line number and the text of the line.
struct ListedByte {
  uint8_t Value = 0;
  int32_t ListingLine = 0;
  std::string Text;
};

constexpr const char* kHexDigits = "0123456789ABCDEF";

// The blank-separated words of `text`.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A listed statement with an address: "NNNN A AAAA CCCCCCCCCC TEXT".
struct ListedStatement {
  int32_t Line = 0;
  uint16_t Address = 0;
  std::string Code, Text;
};

bool ReadListedStatement(const std::string& line, ListedStatement& s) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const size_t digitsEnd = line.find_first_not_of("0123456789", first);
  if (digitsEnd == first || digitsEnd == std::string::npos || line.compare(digitsEnd, 3, " A ") != 0) return false;
  const std::string address = line.substr(digitsEnd + 3, 4);
  if (address.size() != 4 || address.find_first_not_of(kHexDigits) != std::string::npos) return false;
  if (line.size() > digitsEnd + 7 && line[digitsEnd + 7] != ' ') return false;
  const std::string rest = line.size() > digitsEnd + 8 ? line.substr(digitsEnd + 8) : "";
  const size_t codeEnd = std::min(rest.find_first_not_of(kHexDigits), rest.size());
  s.Line = std::stoi(line.substr(first, digitsEnd - first));
  s.Address = static_cast<uint16_t>(std::stoul(address, nullptr, 16));
  s.Code = rest.substr(0, codeEnd);
  const size_t textStart = rest.find_first_not_of(' ', codeEnd);
  s.Text = textStart == std::string::npos ? "" : rest.substr(textStart);
  return true;
}

// A line that goes on with the code of the statement above: 12 blanks and hexadecimal digits.
bool ReadMoreCode(const std::string& line, std::string& code) {
  if (line.size() <= 12 || line.find_first_not_of(' ') != 12) return false;
  const size_t end = std::min(line.find_first_not_of(kHexDigits, 12), line.size());
  if (end == 12 || line.find_first_not_of(' ', end) != std::string::npos) return false;
  code = line.substr(12, end - 12);
  return true;
}

// The listing's statements with code, byte by byte.
std::map<uint16_t, ListedByte> ListedBytes(const std::string& listing) {
  std::map<uint16_t, ListedByte> bytes;
  std::istringstream in(listing);
  std::string line;
  uint32_t next = 0;
  bool open = false;
  ListedByte current;
  const auto take = [&](const std::string& hex) {
    for (size_t k = 0; k + 1 < hex.size(); k += 2) {
      ListedByte byte = current;
      byte.Value = static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16));
      bytes[static_cast<uint16_t>(next++)] = byte;
    }
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ListedStatement statement;
    std::string more;
    if (ReadListedStatement(line, statement)) {
      current.ListingLine = statement.Line;
      current.Text = statement.Text;
      next = statement.Address;
      open = true;
      const std::vector<std::string> words = Words(statement.Text);
      // FILL lists its count and value, not its bytes.
      if (std::find(words.begin(), words.end(), "FILL") != words.end() && statement.Code.size() == 6) {
        const unsigned count = std::stoul(statement.Code.substr(0, 4), nullptr, 16);
        for (unsigned k = 0; k < count; ++k) take(statement.Code.substr(4, 2));
        open = false;
      } else {
        take(statement.Code);
      }
    } else if (open && ReadMoreCode(line, more)) {
      take(more);
    } else if (!line.empty() && line[0] == ' ' && line.find("ERROR") == std::string::npos) {
      open = false;  // a statement without code
    }
  }
  return bytes;
}

// The last word of a listed line: the tag the generator put in the comment.
std::string TagOf(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  if (end == std::string::npos) return {};
  const size_t blank = text.find_last_of(' ', end);
  const size_t start = blank == std::string::npos ? 0 : blank + 1;
  return text.substr(start, end - start + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The listing's line numbers count every line read, include files in place:
// for each file and line, the numbers it is listed under.
using ListingLines = std::map<std::pair<std::string, int32_t>, std::vector<int32_t>>;

void NumberLines(const fs::path& folder, const std::string& name, int32_t& counter, ListingLines& lines, int depth) {
  std::istringstream in(ReadWhole(folder / name));
  std::string line;
  int32_t own = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines[{name, ++own}].push_back(++counter);
    // The operation is the first word, or the second after a label in column 1.
    const std::vector<std::string> words = Words(line);
    const size_t operation = !line.empty() && line[0] != ' ' && line[0] != '\t' ? 1 : 0;
    const bool include = words.size() > operation + 1 && Upper(words[operation]) == "INCLUDE";
    if (depth < 3 && !line.empty() && line[0] != '*' && line[0] != '!' && include) {
      std::string included = words[operation + 1];
      for (const auto& entry : fs::directory_iterator(folder))
        if (Upper(entry.path().filename().string()) == Upper(included)) included = entry.path().filename().string();
      // Not beside the source: the register file beside zqtran's tables.
      const fs::path tables = fs::path(ZQTRAN_PATH).parent_path();
      if (!fs::exists(folder / included) && fs::exists(tables / included))
        NumberLines(tables, included, counter, lines, depth + 1);
      else
        NumberLines(folder, included, counter, lines, depth + 1);
    }
  }
}

// Checks the table of the program `word` in `folder` against its S-records and listing.
void CheckTableAgainstListing(const fs::path& folder, const std::string& base, const std::string& mainFile) {
  LineTable table;
  std::string error;
  ASSERT_TRUE(ReadLineTableFile((folder / (base + ".DBG")).string(), table, error)) << error;
  EXPECT_EQ(table.Folder, folder.string());
  const std::map<uint16_t, uint8_t> record = RecordBytes(ReadWhole(folder / (base + ".REC")));
  const std::map<uint16_t, ListedByte> listed = ListedBytes(ReadWhole(folder / (base + ".LST")));
  ListingLines numbers;
  int32_t counter = 0;
  NumberLines(folder, mainFile, counter, numbers, 0);
  ASSERT_FALSE(record.empty());
  size_t tableBytes = 0;
  for (uint32_t address = 0; address < 0x10000; ++address)
    tableBytes += OriginOf(table, static_cast<uint16_t>(address)) != nullptr;
  EXPECT_EQ(tableBytes, record.size());
  for (const auto& [address, value] : record) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "$%04X", address);
    const std::string where = base + " " + hex;
    const auto seen = listed.find(address);
    ASSERT_NE(seen, listed.end()) << where;
    ASSERT_EQ(seen->second.Value, value) << where;
    const ByteOrigin* origin = OriginOf(table, address);
    ASSERT_NE(origin, nullptr) << where;
    const std::string file = table.Files[static_cast<size_t>(origin->File)].Path;
    const std::vector<int32_t>& under = numbers[{file, origin->Line}];
    EXPECT_NE(std::find(under.begin(), under.end(), seen->second.ListingLine), under.end())
        << where << ": the table says " << file << ":" << origin->Line << ", the listing line "
        << seen->second.ListingLine;
    // The generator's tags: F:FILE:LINE on a line of a file, B:FILE:LINE on a macro body's line.
    const std::string tag = TagOf(seen->second.Text);
    if (tag.rfind("F:", 0) == 0) {
      EXPECT_EQ("F:" + file + ":" + std::to_string(origin->Line), tag) << where;
      EXPECT_FALSE(origin->InMacro()) << where;
    } else if (tag.rfind("B:", 0) == 0) {
      ASSERT_TRUE(origin->InMacro()) << where << " " << tag;
      EXPECT_EQ("B:" + table.Files[static_cast<size_t>(origin->BodyFile)].Path + ":" + std::to_string(origin->BodyLine), tag)
          << where;
    }
  }
}

// Assembles `word` in `plain` and the same files in `debug` with --debug, and
// compares what the two runs put out.
void AssembleBoth(const fs::path& plain, const fs::path& debug, const std::string& base, const std::string& options) {
  ASSERT_EQ(Assemble(plain, "", base + options), 0) << ReadWhole(plain / "errors.txt");
  ASSERT_EQ(Assemble(debug, "--debug " + base + ".DBG", base + options), 0) << ReadWhole(debug / "errors.txt");
  for (const std::string& output : {base + ".REC", base + ".LST", base + ".BOO", std::string("screen.txt"), std::string("errors.txt")}) {
    EXPECT_EQ(fs::exists(plain / output), fs::exists(debug / output)) << output;
    EXPECT_EQ(ReadWhole(plain / output), ReadWhole(debug / output)) << output;
  }
}

TEST(LineTablePrograms, Examples) {
  for (const char* example : {"BLINK", "TIMER", "TABLES"}) {
    ScratchFolder plain, debug;
    for (const auto& entry : fs::directory_iterator(fs::path(ZQ_SOURCE_DIR) / "examples")) {
      if (!entry.is_regular_file()) continue;
      fs::copy_file(entry.path(), plain.Path / entry.path().filename());
      fs::copy_file(entry.path(), debug.Path / entry.path().filename());
    }
    AssembleBoth(plain.Path, debug.Path, example, "");
    CheckTableAgainstListing(debug.Path, example, std::string(example) + ".ASC");
  }
}

// A random program: a main file with two macros (one calling the other), an
// include file with a macro of its own that includes a second file, which the
// main file includes again; code, data, FILL, comments, equates, SET, RMB,
// ORG and conditionals, true and false, between them.
class ProgramWriter {
 public:
  explicit ProgramWriter(unsigned seed) : random_(seed) {}

  std::map<std::string, std::string> Write() {
    File& main = files_["MAIN.ASC"];
    main.Name = "MAIN.ASC";
    Add(main, "        ORG   $" + Hex(static_cast<unsigned>(Pick(1, 0x70)) * 0x100));
    Add(main, "PUTA    MACRO");
    Add(main, "        LDAA  #\\0", true);
    Add(main, "        STAA  \\1", true);
    Add(main, "        ENDM");
    Add(main, "TWO     MACRO");
    Add(main, "        PUTA  \\0,$40");
    Add(main, "        FCB   \\0,\\0,\\0", true);
    Add(main, "        ENDM");
    Statements(main, false, false);
    Add(main, "        INCLUDE INCA.INC");
    File& a = files_["INCA.INC"];
    a.Name = "INCA.INC";
    Add(a, "THREE   MACRO");
    Add(a, "        NOP", true);
    Add(a, "        TWO   \\0");
    Add(a, "        ENDM");
    Statements(a, false, true);
    Add(a, "        INCLUDE INCB.INC");
    Statements(a, false, true);
    File& b = files_["INCB.INC"];
    b.Name = "INCB.INC";
    Statements(b, true, false);
    Statements(main, false, true);
    Add(main, "        INCLUDE INCB.INC");
    Statements(main, false, true);
    Add(main, "        END");
    std::map<std::string, std::string> texts;
    for (const auto& [name, file] : files_) texts[name] = file.Text;
    return texts;
  }

 private:
  struct File {
    std::string Name;
    std::string Text;
    int32_t Lines = 0;
  };

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  static std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
  }

  // One line; `tagged` lines with code carry their own place in the comment.
  void Add(File& file, const std::string& line, bool bodyTag = false, bool fileTag = false) {
    ++file.Lines;
    std::string text = line;
    if (bodyTag || fileTag) text += "    " + std::string(bodyTag ? "B:" : "F:") + file.Name + ":" + std::to_string(file.Lines);
    file.Text += text + "\n";
  }

  void Statements(File& file, bool noLabels, bool threeKnown) {
    static const char* kCode[] = {"NOP", "LDAA  #$12", "LDX   #$1234", "STAA  $40", "JSR   $8000", "CLRA",
                                  "ADDA  #3", "BRA   *", "FCB   1,2,3,4,5,6,7", "FDB   $1234,$5678,9",
                                  "FCC   /HELLO WORLD/", "FILL  3,$AA", "LDY   #$0102", "BSET  $10,#$81"};
    const int count = Pick(3, 14);
    for (int k = 0; k < count; ++k) {
      const std::string code = std::string("        ") + kCode[Pick(0, std::size(kCode) - 1)];
      switch (Pick(0, 11)) {
        case 0: Add(file, "* a comment line"); break;
        case 1: Add(file, ""); break;
        case 2: Add(file, "! another comment"); break;
        case 3:
          if (!noLabels) Add(file, "E" + std::to_string(++labels_) + "     EQU   " + std::to_string(Pick(0, 300)));
          break;
        case 4:
          if (!noLabels) {
            const std::string label = "L" + std::to_string(++labels_);
            Add(file, label + code.substr(label.size()), false, true);
          }
          break;
        case 5:
          Add(file, "        IFNE  0");
          Add(file, code, false, true);
          Add(file, "        ENDC");
          break;
        case 6:
          Add(file, "        IFEQ  0");
          Add(file, code, false, true);
          Add(file, "        ENDC");
          break;
        case 7: Add(file, "        PUTA  " + std::to_string(Pick(0, 99)) + ",$41"); break;
        case 8: Add(file, threeKnown ? "        THREE " + std::to_string(Pick(0, 9)) : "        TWO   7"); break;
        case 9: Add(file, Pick(0, 1) ? "        RMB   2" : "        ORG   *+16"); break;
        case 10:
          if (!noLabels) Add(file, "S" + std::to_string(++labels_) + "     SET   " + std::to_string(Pick(0, 9)));
          break;
        default: Add(file, code, false, true); break;
      }
    }
  }

  std::mt19937 random_;
  std::map<std::string, File> files_;
  int labels_ = 0;
};

TEST(LineTablePrograms, RandomProgramsWithIncludesAndMacros) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchFolder plain, debug;
    for (const auto& [name, text] : ProgramWriter(seed).Write()) {
      WriteWhole(plain.Path / name, text);
      WriteWhole(debug.Path / name, text);
    }
    AssembleBoth(plain.Path, debug.Path, "MAIN", ";B");
    CheckTableAgainstListing(debug.Path, "MAIN", "MAIN.ASC");
    LineTable table;
    std::string error;
    ASSERT_TRUE(ReadLineTableFile((debug.Path / "MAIN.DBG").string(), table, error)) << error;
    ASSERT_EQ(table.Files.size(), 3u);
    EXPECT_EQ(table.Files[1].Path, "INCA.INC");
    EXPECT_EQ(table.Files[2].Path, "INCB.INC");
    EXPECT_EQ(table.Files[2].Parent, 1);
    EXPECT_EQ(FindSymbol(table, "PUTA")->Kind, SymbolKind::Macro);
    EXPECT_EQ(FindSymbol(table, "THREE")->File, 1);
    if (::testing::Test::HasFailure()) break;  // one program's faults are enough to read
  }
}

}  // namespace
}  // namespace zqdbg
