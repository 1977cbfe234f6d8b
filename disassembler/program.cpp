/*
 * Runs the command from its arguments to the written source. Symbol files and entry addresses are
 * resolved first, then the input is read, loaded, analysed and turned into text. The steps that
 * can fail share one `error` string, and the first failure ends the run. The whole source is built
 * in memory before the output is opened, so a bad input leaves an existing output file alone.
 * Warnings do not change the exit status.
 */
#include "disassembler/program.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/version.h"
#include "common/whole_file.h"
#include "disassembler/address_text.h"
#include "disassembler/code_flow.h"
#include "disassembler/file_input.h"
#include "disassembler/image.h"
#include "disassembler/source_writer.h"
#include "disassembler/symbol_file.h"

namespace zqdis {
namespace {

// The status of every failure, not just of a wrong command line: UsageError and Fail both return
// it, and differ only in whether the usage text follows the message.
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zqdis [--format rec|boo|bin] [--internal|--external] [--entry ADDR]...\n"
    "             [--symbols FILE]... [-c] [-o FILE] FILE\n";

const char kHelp[] =
    "Writes a zqtran source for an S-record file, a boot image or a raw EEPROM file.\n"
    "\n"
    "  -o, --output FILE     write the source to FILE instead of standard output\n"
    "      --format KIND     read the input as rec (S-records), boo (boot image) or\n"
    "                        bin (raw)\n"
    "      --internal        a raw file is the internal EEPROM: 512 bytes at $B600\n"
    "      --external        a raw file is the external EEPROM: 32 KiB at $8000\n"
    "      --entry ADDR      code also starts at ADDR ($hex, 0xhex, decimal or a\n"
    "                        name); repeatable\n"
    "      --symbols FILE    names from a zqtran listing or a map file (NAME $HHHH\n"
    "                        lines); repeatable\n"
    "  -c, --cycles          a comment with each instruction's cycles\n"
    "  -h, --help            this text\n"
    "      --version         the version\n"
    "\n"
    "Exit status: 0 the source was written, 2 a bad command line, a file that\n"
    "cannot be read, a bad input, or a source that cannot be written.\n"
    "Manual: man zqdis\n";

struct Options {
  std::string input, output;
  Format format = Format::Auto;
  RawPlace place = RawPlace::Unknown;
  std::vector<std::string> entries, symbols;
  bool cycles = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zqdis: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "zqdis: %s\n", message.c_str());
  return kExitUsage;
}

// Starts above the range of a character, so that the long-only options cannot collide with 'o',
// 'c', 'h' or the ':' and '?' that getopt_long returns for errors.
enum OptionCode { kFormat = 256, kInternal, kExternal, kEntry, kSymbols, kHelpOption, kVersion };

// -1: go on; otherwise the exit status.
int ParseOptions(int argc, char** argv, Options& o) {
  static const option kLong[] = {
      {"output", required_argument, nullptr, 'o'},     {"format", required_argument, nullptr, kFormat},
      {"internal", no_argument, nullptr, kInternal},   {"external", no_argument, nullptr, kExternal},
      {"entry", required_argument, nullptr, kEntry},   {"symbols", required_argument, nullptr, kSymbols},
      {"cycles", no_argument, nullptr, 'c'},           {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersion},     {nullptr, 0, nullptr, 0}};
  // Keeps getopt_long from printing its own messages, as the cases below report the errors.
  opterr = 0;
  optind = 1;
  // The leading colon makes a missing value come back as ':' instead of '?', which lets the two
  // errors have different messages.
  for (int c; (c = getopt_long(argc, argv, ":o:ch", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'o': o.output = optarg; break;
      case 'c': o.cycles = true; break;
      case kFormat: {
        const std::string kind = optarg;
        if (kind == "rec") o.format = Format::Rec;
        else if (kind == "boo") o.format = Format::Boo;
        else if (kind == "bin") o.format = Format::Bin;
        else return UsageError("--format takes rec, boo or bin, not " + kind);
        break;
      }
      case kInternal:
      case kExternal: {
        const RawPlace place = c == kInternal ? RawPlace::Internal : RawPlace::External;
        // Giving the same option twice is accepted; only the contrary one is an error.
        if (o.place != RawPlace::Unknown && o.place != place) return UsageError("give --internal or --external, not both");
        o.place = place;
        break;
      }
      case kEntry: o.entries.push_back(optarg); break;
      case kSymbols: o.symbols.push_back(optarg); break;
      case 'h':
      case kHelpOption: std::printf("%s\n%s", kUsage, kHelp); return 0;
      case kVersion: std::printf("%s\n", zq::VersionLine("zqdis").c_str()); return 0;
      // The option without its value was the last argument and optind has moved past it, so it is
      // at optind - 1.
      case ':': return UsageError(std::string(argv[optind - 1]) + " needs a value");
      default: return UsageError("unknown option " + std::string(argv[optind - 1]));
    }
  }
  // Exactly one argument must remain after the options; with none left optind equals argc.
  if (optind != argc - 1) return UsageError(optind == argc ? "name the file to disassemble" : "give one file only");
  o.input = argv[optind];
  // Checked after the loop because the options may come in any order. A place without --format is
  // fine, since LoadImage then reads the file as raw.
  if (o.place != RawPlace::Unknown && o.format != Format::Auto && o.format != Format::Bin)
    return UsageError("--internal and --external are for raw files (--format bin)");
  return -1;
}

bool WriteOutput(const std::string& path, const std::string& text, std::string& error) {
  if (path.empty() || path == "-") {
    // fwrite may only fill the buffer, so an error such as a full disk can first show at the
    // flush.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      error = "cannot write the source: " + std::string(std::strerror(errno));
      return false;
    }
    return true;
  }
  // Through a temporary file, so that a failed write leaves no source cut short.
  return zq::WriteWholeFile(path, text, error);
}

// "roms/a.s19" gives "a.s19", so the source's title line does not depend on the folder the file
// was named by.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunZqdis(int argc, char** argv) {
  Options o;
  // Status 0 also ends the run here, after --help or --version; only -1 goes on.
  if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
  std::string error;
  SymbolTable symbols;
  // All symbol files are read before any entry is parsed, so --entry can use a name from a
  // --symbols option further along the command line.
  for (const std::string& file : o.symbols)
    if (!ReadSymbolFile(file, symbols, error)) return Fail(error);
  std::vector<uint16_t> extra;
  for (const std::string& text : o.entries) {
    uint16_t address = 0;
    if (!ParseAddress(text, &symbols, address, error)) return UsageError("--entry: " + error);
    extra.push_back(address);
  }
  std::string content;
  if (!ReadWholeFile(o.input, content, error)) return Fail(error);
  // On the heap, as an Image holds 64 KiB of bytes and 8 KiB of presence bits.
  auto image = std::make_unique<Image>();
  // LoadImage does not know the file's name, so it is put in front here; ReadWholeFile's messages
  // have it already.
  if (!LoadImage(content, o.format, o.place, *image, error)) return Fail(o.input + ": " + error);
  auto analysis = std::make_unique<Analysis>();
  Analyse(*image, EntryPoints(*image, extra), *analysis);
  std::vector<std::string> warnings;
  const std::string source = WriteSource(*image, *analysis, symbols, {BaseName(o.input), o.cycles}, warnings);
  // To stderr, so that a source written to standard output stays free of them.
  for (const std::string& w : warnings) std::fprintf(stderr, "zqdis: %s\n", w.c_str());
  if (!WriteOutput(o.output, source, error)) return Fail(error);
  return 0;
}

}  // namespace zqdis
