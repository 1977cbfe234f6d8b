// zqtran's speed and memory: generates a large source (every instruction form,
// about 1000 labels, comments, macro calls and conditional blocks) and assembles
// it many times with the real program, writing the S-record file and the
// listing, then reports source lines per second (the lines of the file: a macro
// call counts once, however many lines it expands to) and the peak resident
// size of the zqtran process.
//
//   zqtran_bench [lines] [runs]      (defaults: 40000 lines, 40 runs)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "assembler/mnemonic_tables.h"

namespace {

// The operand forms of one instruction that its row makes available.
std::vector<std::string> FormsOf(const zq::MnemonicTables& tables, const zq::MnemonicEntry& entry,
                                 const std::string& target) {
  const int c = entry.Class;
  if (c <= 2) return {""};
  if (c <= 4) return {"*"};
  const int row = zq::OffsetRowOf(static_cast<zq::StatementClass>(c));
  auto available = [&](zq::AddressingMode mode) {
    return zq::OffsetCell(tables, mode, row).OpcodeOffset != zq::kModeNotAvailable;
  };
  std::vector<std::string> forms;
  if (c == 14 || c == 15) {
    const std::string tail = c == 15 ? ",*" : "";
    if (available(zq::AddressingMode::Direct)) forms.push_back("$20,#$80" + tail);
    if (available(zq::AddressingMode::IndexedX)) forms.push_back("5,X,#$01" + tail);
    if (available(zq::AddressingMode::IndexedY)) forms.push_back("6,Y,#$7F" + tail);
    return forms;
  }
  if (available(zq::AddressingMode::Immediate)) forms.push_back(c == 5 ? "#$12" : "#VALUE");
  if (available(zq::AddressingMode::Direct) && c != 7) forms.push_back("$40");
  if (available(zq::AddressingMode::Extended)) forms.push_back(target);
  if (available(zq::AddressingMode::IndexedX)) forms.push_back("10,X");
  if (available(zq::AddressingMode::IndexedY)) forms.push_back("20,Y");
  return forms;
}

// Three macros: arguments, a unique label, conditionals in the body.
constexpr const char* kMacros =
    "ADDR     MACRO\r\n"
    "         LDAA  \\0\r\n"
    "         STAA  \\1,X       store it\r\n"
    "         ENDM\r\n"
    "WAITLOOP MACRO\r\n"
    "\\.W      DECA\r\n"
    "         BNE   \\.W\r\n"
    "         ENDM\r\n"
    "PICK     MACRO\r\n"
    "         IFEQ  \\0\r\n"
    "         NOP\r\n"
    "         ENDC\r\n"
    "         IFNE  \\0\r\n"
    "         INCA\r\n"
    "         ENDC\r\n"
    "         ENDM\r\n";
constexpr int kMacroLines = 16;

// Now and then a macro call or a conditional block instead of an instruction;
// the number of source lines it takes.
int MacroOrBlock(std::ofstream& out, int lines) {
  if (lines % 400 == 3) {
    out << "         WAITLOOP\r\n";  // a unique label: few of them, the symbols are limited
    return 1;
  }
  if (lines % 25 == 7) {
    out << "         ADDR  $40,5\r\n";
    return 1;
  }
  if (lines % 25 == 17) {
    out << "         PICK  " << (lines / 25) % 2 << "\r\n";
    return 1;
  }
  if (lines % 50 == 23) {
    out << "         IFEQ  VALUE-$0102\r\n         NOP\r\n         ENDC\r\n";
    return 3;
  }
  if (lines % 50 == 43) {
    out << "         IFNC  ABC,A?D\r\n         INCB\r\n         ENDC\r\n"
        << "         IFNE  0\r\n         FCB   1,2,3\r\n         ENDC\r\n";
    return 6;
  }
  return 0;
}

// The lines of the file as it lies on disc: the figure the speed is given in,
// whatever the macro calls expand to.
int CountFileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int lines = 0;
  for (char c; in.get(c);) lines += c == '\n';
  return lines;
}

int Generate(const std::string& path, const zq::MnemonicTables& tables, int wanted) {
  std::ofstream out(path, std::ios::binary);
  out << "* generated source for the zqtran benchmark\r\nVALUE    EQU   $0102\r\n" << kMacros;
  int lines = 2 + kMacroLines;
  int label = 0;
  std::string target = "START";
  out << "START    NOP\r\n";
  ++lines;
  while (lines < wanted - 1) {
    for (int slot = 1; slot < tables.MnemonicCount && lines < wanted - 1; ++slot) {
      const zq::MnemonicEntry& entry = tables.MnemonicTable[static_cast<size_t>(slot)];
      if (!zq::IsInstructionClass(entry.Class)) continue;
      const std::string name(entry.Name.data(), entry.Name.size());
      for (const std::string& form : FormsOf(tables, entry, target)) {
        lines += MacroOrBlock(out, lines);
        // About one label in 40 lines, and room for the macros' labels.
        if (lines % 40 == 0 && label < 880) {
          char text[16];
          std::snprintf(text, sizeof text, "L%05d", label++);
          target = text;
          out << target << "   " << name << " " << form << "\r\n";
        } else if (lines % 10 == 5) {
          out << "* comment line " << lines << "\r\n";
        } else {
          out << "         " << name << " " << form << "        a comment field\r\n";
        }
        ++lines;
      }
    }
  }
  out << "         END   START\r\n";
  return lines + 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 40000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 40;
  const std::string zqtran = ZQTRAN_PATH;
  const std::string tableDirectory = zqtran.substr(0, zqtran.rfind('/') + 1);
  zq::MnemonicTables tables;
  if (!zq::LoadMnemonicTables(tables, tableDirectory).Ok) {
    std::fprintf(stderr, "no tables beside %s\n", zqtran.c_str());
    return 2;
  }
  char pattern[] = "/tmp/zqtran-bench-XXXXXX";
  const char* folder = ::mkdtemp(pattern);
  if (folder == nullptr) return 2;
  const std::string base = std::string(folder) + "/BENCH";
  const int generated = Generate(base + ".ASC", tables, wanted);
  const int lines = CountFileLines(base + ".ASC");
  if (lines != generated) {
    std::fprintf(stderr, "the generator counted %d lines, the file has %d\n", generated, lines);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  for (int run = 0; run < runs; ++run) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
      ::execl(zqtran.c_str(), zqtran.c_str(), base.c_str(), static_cast<char*>(nullptr));
      _exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "zqtran ended with status %d; see %s.LST\n", WEXITSTATUS(status), base.c_str());
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  double load[1] = {0};
  if (::getloadavg(load, 1) != 1) load[0] = -1;
  std::printf("source: %d lines in the file (macro calls count once), %d runs, %.1f ms a run, load average %.2f\n",
              lines, runs, 1000.0 * seconds / runs, load[0]);
  std::printf("speed: %.2f million lines per second (S-record file and listing written)\n",
              lines * static_cast<double>(runs) / seconds / 1e6);
  auto milliseconds = [](const timeval& t) { return 1000.0 * static_cast<double>(t.tv_sec) + t.tv_usec / 1000.0; };
  // The system's share is mostly the files: a noisy machine shows there first.
  std::printf("cpu time of zqtran: %.1f ms user, %.1f ms system a run\n", milliseconds(usage.ru_utime) / runs,
              milliseconds(usage.ru_stime) / runs);
  std::printf("peak resident size of zqtran: %.2f MiB\n", usage.ru_maxrss / 1024.0);
  std::string cleanup = std::string("rm -rf ") + folder;
  if (std::getenv("ZQ_BENCH_KEEP") == nullptr && std::system(cleanup.c_str()) != 0) return 1;
  return 0;
}
