#include "assembler/program_options.h"

#include <getopt.h>

#include <string>
#include <string_view>

namespace zq {
namespace {

enum OptionCode { kHelp = 1, kVersion, kDeps, kMap };

constexpr struct option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"deps", required_argument, nullptr, kDeps},
    {"map", required_argument, nullptr, kMap},
    {nullptr, 0, nullptr, 0},
};

// getopt_long says '?' both for a name it does not know and for a value given
// to an option that takes none.
std::string UnknownOptionError(const std::string& word) {
  const size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  if (equals != std::string::npos && name.size() > 2) {
    for (const struct option& o : kLongOptions) {
      if (o.name != nullptr && o.has_arg == no_argument && std::string_view(o.name).starts_with(name.substr(2)))
        return "option --" + std::string(o.name) + " takes no value";
    }
  }
  return "unknown option " + name;
}

}  // namespace

const char* UsageLine() { return "usage: zqtran [--deps FILE] [--map FILE] FILESPEC[;ITEM,...]\n"; }

const char* HelpText() {
  return "usage: zqtran [--deps FILE] [--map FILE] FILESPEC[;ITEM,...]\n"
         "Assembles FILESPEC.ASC into FILESPEC.REC (S-records) and FILESPEC.LST\n"
         "(listing); an extension given in FILESPEC is replaced.\n"
         "\n"
         "Options, before FILESPEC:\n"
         "  --deps FILE   write for make what the outputs depend on (source, includes)\n"
         "  --map FILE    write one \"NAME $HHHH\" line per symbol, macro names left out\n"
         "  --help        show this help and exit\n"
         "  --version     show the version and exit\n"
         "\n"
         "Items after ';' in the same word, separated by ',' (quote the word):\n"
         "  -L            no listing; the errors are shown on the screen at the end\n"
         "  -O            no S-record file\n"
         "  L=NAME        listing to NAME.LST; L=#NAME to exactly #NAME\n"
         "  B, B=EXPR     also build the boot image FILESPEC.BOO (256 or EXPR bytes)\n"
         "  H             at the first error, ask whether to abort\n"
         "  T             text mode: nothing assembled, the listing holds the source\n"
         "  X             bit instructions: blanks for commas, the mask without #\n"
         "  NAME=EXPR     define a symbol before pass 1\n"
         "\n"
         "Tables: CODES.ASC and OFFSETS.ASC beside the program, else ../share/zq4729.\n"
         "Exit status: 0 no error, 1 errors recorded or the run aborted, 2 command\n"
         "line, files, tables or a full disk.\n"
         "Manual: man zqtran\n";
}

ProgramOptions ReadProgramOptions(int argc, char** argv) {
  ProgramOptions result;
  opterr = 0;
  optind = 0;  // a full new start, also when called again
  for (;;) {
    const int next = optind == 0 ? 1 : optind;
    if (next >= argc || !std::string_view(argv[next]).starts_with("--")) break;
    const int code = getopt_long(argc, argv, "+:", kLongOptions, nullptr);
    if (code == -1) break;  // "--" alone
    const std::string word = argv[optind - 1];
    switch (code) {
      case kHelp: result.Help = true; break;
      case kVersion: result.Version = true; break;
      case kDeps:
      case kMap:
        if (*optarg == '\0') {
          result.Error = "option " + word.substr(0, word.find('=')) + " needs a file name";
        } else {
          (code == kDeps ? result.DependencyFileName : result.SymbolMapFileName) = optarg;
        }
        break;
      case ':': result.Error = "option " + word + " needs a file name"; break;
      default: result.Error = UnknownOptionError(word); break;
    }
    if (!result.Error.empty()) break;
  }
  result.WordIndex = optind == 0 ? 1 : optind;
  if (result.WordIndex > argc) result.WordIndex = argc;
  return result;
}

}  // namespace zq
