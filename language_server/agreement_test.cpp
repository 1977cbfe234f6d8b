// zqls and zqtran never disagree: the errors that the server publishes are the
// ones zqtran prints (same number, file, line and column), on the examples and
// on random programs with an include file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <set>
#include <tuple>
#include <vector>

#include "assembler/error_texts.h"
#include "language_server/program.h"
#include "language_server/test_client.h"

namespace zq::ls {
namespace {

namespace fs = std::filesystem;
using Error = std::tuple<std::string, int, int, int>;  // file name, line, column (0: none), number

const std::string kTables = std::string(ZQ_SOURCE_DIR) + "/tables/";

// One of zqtran's error lines, FILE:LINE[:COLUMN]: error NNN: text or
// FILE:LINE[:COLUMN]: error: cannot open include file NAME (number 0); false for
// any other line.
bool ReadErrorLine(const std::string& text, Error& error) {
  const size_t mark = text.find(": error");
  if (mark == std::string::npos) return false;
  std::vector<std::string> fields;
  std::stringstream place(text.substr(0, mark));
  for (std::string field; std::getline(place, field, ':');) fields.push_back(field);
  if (fields.size() < 2 || fields.size() > 3) return false;
  const std::string rest = text.substr(mark + 7);
  int number = 0;
  if (rest.rfind(" ", 0) == 0 && rest.size() > 4 && std::isdigit(static_cast<unsigned char>(rest[1])))
    number = std::stoi(rest.substr(1, 3));
  else if (rest.rfind(": cannot open include file ", 0) != 0)
    return false;
  error = {fs::path(fields[0]).filename().string(), std::stoi(fields[1]), fields.size() == 3 ? std::stoi(fields[2]) : 0,
           number};
  return true;
}

std::set<Error> ZqtranErrors(const std::string& folder, const std::string& base) {
  const std::string command = "cd '" + folder + "' && '" + std::string(ZQTRAN_PATH) + "' '" + base + ";-L,-O' 2>&1 >/dev/null";
  std::set<Error> errors;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return errors;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Error error;
    if (ReadErrorLine(text, error)) errors.insert(error);
  }
  ::pclose(pipe);
  return errors;
}

std::set<Error> ServerErrors(const std::string& mainPath) {
  DocumentStore documents;
  const ProgramRun run = AssembleProgram(documents, mainPath, {}, {kTables, ""});
  std::set<Error> errors;
  for (const ProgramDiagnostic& d : run.Diagnostics) {
    // The assembler's own errors and the missing include files; the include
    // lines' summaries repeat them.
    const bool missing = d.Number == 0 && d.Message.starts_with("cannot open include file ");
    if (!missing && (d.Number == 0 || d.Message != ErrorShortText(d.Number))) continue;
    errors.insert({fs::path(d.Spot.Path).filename().string(), d.Spot.Line + 1,
                   d.Spot.Length > 0 ? static_cast<int>(d.Spot.Column) + 1 : 0, d.Number});
  }
  return errors;
}

TEST(AgreementTest, ExamplesGiveTheSameErrors) {
  for (const char* example : {"BLINK", "TIMER", "TABLES", "SENSOR"}) {
    testing::ScratchFolder folder;
    for (const auto& entry : fs::directory_iterator(std::string(ZQ_SOURCE_DIR) + "/examples"))
      fs::copy_file(entry.path(), folder.File(entry.path().filename().string()));
    EXPECT_EQ(ServerErrors(folder.File(std::string(example) + ".ASC")), ZqtranErrors(folder.Path(), example)) << example;
  }
}

// An include file found beside the file that includes it, in a folder of its
// own, and one found nowhere.
TEST(AgreementTest, IncludeFilesBesideTheIncludingFile) {
  testing::ScratchFolder folder;
  fs::create_directory(folder.File("sub"));
  folder.Write("PROG.ASC", " INCLUDE sub/a.inc\n INCLUDE GONE.INC\n FCB DEEP,NONE\n END\n");
  folder.Write("sub/A.INC", " INCLUDE B.INC\n FCB UNDEF1\n");
  folder.Write("sub/B.INC", "DEEP EQU 1\n FCB UNDEF2\n");
  const std::set<Error> expected = ZqtranErrors(folder.Path(), "PROG");
  EXPECT_EQ(expected, (std::set<Error>{{"B.INC", 2, 6, 235}, {"A.INC", 2, 6, 235}, {"PROG.ASC", 2, 10, 0},
                                       {"PROG.ASC", 3, 11, 235}}));
  EXPECT_EQ(ServerErrors(folder.File("PROG.ASC")), expected);
}

// Lines of every kind, right and wrong: undefined and duplicate symbols,
// unknown operations, values out of range, forward references, macros,
// conditionals, blanks and tabs in odd places.
std::string RandomLine(std::mt19937& random, int n) {
  static const char* const kLines[] = {
      " LDAA #$%X", " LDAA %X", " STAA $%X,X", " LDX #L%d", " BRA L%d", " BNE L%d", " JMP L%d",
      "L%d NOP", "L%d LDAB #%d", "L%d EQU %d", "L%d SET %d", " FCB %d,L%d", " FDB L%d", " FCC /T%d/",
      " BADOP %d", " LDAA #UNDEF%d", " ORG $%X", " RMB %d", " BSET $%X,#%d", " BRCLR $%X,#1,L%d",
      " IFEQ L%d", " ENDC", " LDAA ,Y%d", " LDAA (%d", " FCB 1/0", "%d BAD", " ADDA #L%d-L%d",
      "* comment %d", "\tLDAB\t#%d\tcomment", " SUBA L%d+%d,X", " LDY #%d", " INX %d", " CPX $%X",
      "M%d MACRO", " NOP", " ENDM", " M%d", " ENDC", " INCLUDE NONE%d.INC",
  };
  constexpr size_t kCount = sizeof kLines / sizeof kLines[0];
  const char* form = kLines[random() % kCount];
  char text[160];
  const int a = static_cast<int>(random() % (n + 5));
  const int b = static_cast<int>(random() % 300);
  std::snprintf(text, sizeof text, form, a % 2 ? a : b, b);
  return text;
}

TEST(AgreementTest, RandomProgramsGiveTheSameErrors) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    testing::ScratchFolder folder;
    std::string main = " ORG $B600\n";
    std::string part;
    const int lines = 10 + static_cast<int>(random() % 40);
    for (int n = 0; n < lines; ++n) {
      if (n == lines / 2) main += " INCLUDE part.inc\n";
      (random() % 3 == 0 ? part : main) += RandomLine(random, n) + (random() % 2 ? "\r\n" : "\n");
    }
    if (random() % 4 != 0) main += " END\n";
    folder.Write("PROG.ASC", main);
    folder.Write("PART.INC", part);
    const std::set<Error> expected = ZqtranErrors(folder.Path(), "PROG");
    EXPECT_EQ(ServerErrors(folder.File("PROG.ASC")), expected) << "seed " << seed << "\n" << main << "--- part\n" << part;
  }
}

}  // namespace
}  // namespace zq::ls
