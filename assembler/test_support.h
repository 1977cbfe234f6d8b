#pragma once
// Test fixtures: a scratch folder under /tmp and whole runs of the assembler in
// process, with the screen captured in its plain form.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/assembly.h"
#include "assembler/driver.h"
#include "common/console.h"

namespace zq::testing_support {

inline const std::string kShippedTables = std::string(ZQ_SOURCE_DIR) + "/tables/";
// LBRA (class 4) and ZAP (class 7 with a Direct form): forms the chip lacks.
inline const std::string kFixtureTables = std::string(ZQ_SOURCE_DIR) + "/tests/assembler/instruction_set/fixture/";
inline const std::string kExpectedDir = std::string(ZQ_SOURCE_DIR) + "/tests/assembler/expected/";

// The data bytes of every S1 record in file order, as hexadecimal text.
inline std::string DataBytes(const std::string& records) {
  std::istringstream in(records);
  std::string line;
  std::string data;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("S1", 0) == 0 && line.size() >= 10) data += line.substr(8, line.size() - 10);
  }
  return data;
}

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/zqtran-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Lines joined with carriage return and line feed, as the assembler writes them.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

struct RunResult {
  int Status = -1;
  std::string Screen;
};

/// Runs the assembler on `word` with the tables of `tables`; `answers` are the
/// keyboard lines, in order.
inline RunResult Assemble(const std::string& word, const std::string& tables = kShippedTables,
                     std::vector<std::string> answers = {}) {
  RunResult result;
  Console screen(&result.Screen, false);
  AssemblerEnvironment environment;
  environment.TableDirectory = tables;
  environment.Screen = &screen;
  size_t next = 0;
  environment.ReadAnswer = [&answers, &next](std::string& line) {
    if (next >= answers.size()) return false;
    line = answers[next++];
    return true;
  };
  result.Status = RunAssembler(word, environment);
  screen.Flush();
  return result;
}

/// (number, column) of every error line of a listing, columns from the caret.
inline std::vector<std::pair<int, int>> ListedErrors(const std::string& listing) {
  std::vector<std::pair<int, int>> errors;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("** ERROR", 0) != 0) continue;
    const int number = std::stoi(line.substr(8, 4));
    const size_t caret = line.find('^');
    errors.emplace_back(number, caret == std::string::npos ? 0 : static_cast<int>(caret) - 12 - 10);
  }
  return errors;
}

}  // namespace zq::testing_support
