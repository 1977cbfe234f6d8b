/*
 * Reads the options in front of the command-line word with getopt_long, but looks at each argument
 * first, so that a word such as "-L" never reaches getopt_long. The loop in ReadProgramOptions
 * stops at the word, at a lone "--" or at the first error, and then records where the word is.
 * Problems are not printed here: they come back as text in Error, and the fields filled before the
 * error keep their values. The getopt_long state is global to the process, so calls must not
 * overlap.
 */
#include "assembler/program_options.h"

#include <getopt.h>

#include <string>
#include <string_view>

namespace zq {
namespace {

// The codes must stay clear of '?' and ':', which getopt_long returns for errors, and of -1, its
// end mark. -I and --include share the code 'I' and so one case.
enum OptionCode { kHelp = 1, kVersion, kDeps, kMap, kDebug, kInclude = 'I', kQuiet = 256 };

// The null flag pointers make getopt_long return the code in the last column. The row of zeros
// ends the table and must stay last.
constexpr struct option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"deps", required_argument, nullptr, kDeps},
    {"map", required_argument, nullptr, kMap},
    {"include", required_argument, nullptr, kInclude},
    {"quiet", no_argument, nullptr, kQuiet},
    {"debug", required_argument, nullptr, kDebug},
    {nullptr, 0, nullptr, 0},
};

// getopt_long says '?' both for a name it does not know and for a value given
// to an option that takes none.
std::string UnknownOptionError(const std::string& word) {
  const size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  // A bare "--" before the '=' would be an empty prefix that fits every name, so it is left out.
  if (equals != std::string::npos && name.size() > 2) {
    for (const struct option& o : kLongOptions) {
      // getopt_long accepts shortened names, so the comparison is by prefix: "--hel=x" is reported
      // as "option --help takes no value".
      if (o.name != nullptr && o.has_arg == no_argument && std::string_view(o.name).starts_with(name.substr(2)))
        return "option --" + std::string(o.name) + " takes no value";
    }
  }
  return "unknown option " + name;
}

// The options end at the word, which may itself start with '-' ("-L" is a
// source named so): only "--" and "-I" forms are options.
bool IsOption(std::string_view argument) { return argument.starts_with("--") || argument.starts_with("-I"); }

// The name of the option just read, as the user wrote it, for its errors.
std::string OptionName(const std::string& word) {
  // "-Ilib" has its folder attached without '=', so the general rule below would return the whole
  // argument.
  if (word.starts_with("-I")) return "-I";
  return word.substr(0, word.find('='));
}

}  // namespace

const char* UsageLine() {
  return "usage: zqtran [OPTION]... FILESPEC[;ITEM,...]\n";
}

const char* HelpText() {
  return "usage: zqtran [OPTION]... FILESPEC[;ITEM,...]\n"
         "Assembles FILESPEC.ASC into FILESPEC.REC (S-records) and FILESPEC.LST\n"
         "(listing); an extension given in FILESPEC is replaced.\n"
         "\n"
         "Options, before FILESPEC:\n"
         "  --deps FILE   write for make what the outputs depend on (source, includes)\n"
         "  --map FILE    write one \"NAME $HHHH\" line per symbol, macro names left out\n"
         "  --debug FILE  write the line table: each byte's source line, the symbols\n"
         "  -I DIR, --include DIR\n"
         "                look for include files in DIR too (after the current folder\n"
         "                and the including file's; before the tables' folder)\n"
         "  --quiet       no banner, no progress: only the messages on standard error\n"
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
         "Tables: CODES.ASC and OFFSETS.ASC beside the program, else ../share/zq4729;\n"
         "the chip's registers: INCLUDE ZQ4729.INC, found there too.\n"
         "Exit status: 0 no error, 1 errors recorded or the run aborted, 2 command\n"
         "line, files, tables or a full disk.\n"
         "Manual: man zqtran\n";
}

ProgramOptions ReadProgramOptions(int argc, char** argv) {
  ProgramOptions result;
  // Stops getopt_long from printing messages of its own.
  opterr = 0;
  optind = 0;  // a full new start, also when called again
  for (;;) {
    // Before the first call optind is still 0, though reading starts at argv[1].
    const int next = optind == 0 ? 1 : optind;
    if (next >= argc || !IsOption(argv[next])) break;
    // Taken before the call, which moves optind on; the error texts need the argument as written.
    const std::string word = argv[next];
    // '+' stops at the first argument that is no option instead of reordering argv; ':' makes a
    // missing value return ':' rather than '?'.
    const int code = getopt_long(argc, argv, "+:I:", kLongOptions, nullptr);
    if (code == -1) break;  // "--" alone
    switch (code) {
      case kHelp: result.Help = true; break;
      case kVersion: result.Version = true; break;
      case kQuiet: result.Quiet = true; break;
      case kDeps:
      case kMap:
      case kDebug:
        // A value can be present and still empty, as in "--deps=", which getopt_long does not
        // count as missing.
        if (*optarg == '\0') {
          result.Error = "option " + OptionName(word) + " needs a file name";
        } else {
          (code == kDeps ? result.DependencyFileName : code == kMap ? result.SymbolMapFileName : result.DebugFileName) = optarg;
        }
        break;
      case kInclude:
        if (*optarg == '\0') result.Error = "option " + OptionName(word) + " needs a folder";
        else result.IncludeDirectories.push_back(optarg);
        break;
      case ':':
        // For a missing value optopt holds the option's code, also for a long name, so 'I' covers
        // -I and --include.
        result.Error = "option " + OptionName(word) + (optopt == kInclude ? " needs a folder" : " needs a file name");
        break;
      default: result.Error = UnknownOptionError(word); break;
    }
    // The first error ends the reading, so a later one cannot replace its text.
    if (!result.Error.empty()) break;
  }
  // optind is still 0 when no option was read, and the word is then argv[1]. With no arguments
  // that index equals argc already; the limit below matters for an argc of 0.
  result.WordIndex = optind == 0 ? 1 : optind;
  if (result.WordIndex > argc) result.WordIndex = argc;
  return result;
}

}  // namespace zq
