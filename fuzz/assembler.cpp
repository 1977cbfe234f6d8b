// Arbitrary sources and command-line options, assembled in process: no crash, no
// overrun, no hang, whatever the text. The input is the option text, a line
// end, the source; an include file "INC.ASC" holds the source again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "assembler/driver.h"
#include "common/console.h"
#include "debugger/line_table.h"

namespace {

constexpr size_t kOptionLimit = 60;

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zqtran-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A table zqtran wrote is one the debugger reads, whatever the source.
void CheckLineTable(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return;  // the run stopped before it
  zqdbg::LineTable table;
  std::string error;
  if (!zqdbg::ReadLineTableFile(path, table, error)) __builtin_trap();
  ::unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  std::string_view options = lineEnd == std::string_view::npos ? std::string_view() : input.substr(0, lineEnd);
  const std::string_view source = lineEnd == std::string_view::npos ? input : input.substr(lineEnd + 1);
  if (options.size() > kOptionLimit) options = options.substr(0, kOptionLimit);
  // A NUL would end the command-line word of a real run.
  const size_t nul = options.find('\0');
  if (nul != std::string_view::npos) options = options.substr(0, nul);
  // Names stay inside the scratch folder, and no device is read as a source.
  std::string optionText(options);
  for (char& c : optionText) {
    if (c == '/') c = '_';
  }
  for (std::string_view device : {"/dev/", "/proc/", "/sys/"}) {
    if (source.find(device) != std::string_view::npos) return 0;
  }
  const std::string& folder = ScratchFolder();
  WriteFile(folder + "/PROG.ASC", source);
  WriteFile(folder + "/INC.ASC", source);

  std::string screenText;
  zq::Console screen(&screenText, false);
  zq::AssemblerEnvironment environment;
  environment.TableDirectory = std::string(ZQ_SOURCE_DIR) + "/tables/";
  environment.Screen = &screen;
  // Macros may legitimately expand to millions of lines; here that is only time.
  environment.MacroLineLimit = 20000;
  const bool answerYes = size > 0 && (data[0] & 1) != 0;
  environment.ReadAnswer = [answerYes](std::string& line) {
    line = answerYes ? "Y" : "n";
    return true;
  };
  std::string word = folder + "/PROG";
  if (!optionText.empty()) word += ";" + optionText;
  // Relative names (include files, "L=" names) are taken in the scratch folder
  // during the run; the fuzzer's own folders are relative to where it started.
  char started[4096];
  if (::getcwd(started, sizeof started) == nullptr || ::chdir(folder.c_str()) != 0) return 0;
  // Every other run also writes the line table, which the debugger must read.
  const bool lineTable = size > 1 && (data[1] & 1) != 0;
  if (lineTable) environment.DebugFileName = folder + "/PROG.DBG";
  const int status = zq::RunAssembler(word, environment);
  if (::chdir(started) != 0) __builtin_trap();
  if (status < 0 || status > 2) __builtin_trap();
  if (lineTable) CheckLineTable(folder + "/PROG.DBG");
  return 0;
}
