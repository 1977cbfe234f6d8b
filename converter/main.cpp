// srecpack: an S-record file to a boot image. Besides the two names, only
// --help and --version alone are read as options.
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "converter/srecpack.h"

namespace {

constexpr const char* kHelp =
    "usage: srecpack SOURCE [DESTINATION]\n"
    "Converts an S-record file to a boot image: the byte 0xFF, the data bytes of\n"
    "the S1 records in file order, zero bytes up to 256 data bytes. Without\n"
    "DESTINATION the last three characters of SOURCE become \"boo\" (PROG.boo).\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 converted, 255 usage or a file that cannot be read or written.\n"
    "Manual: man srecpack\n";

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name; with an argc of 0 there is none, and the range stays empty.
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Recognised only as the sole argument: "--help X" goes on to RunSrecpack as two file names.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "--version")) {
    // The temporary string holding the version line lives until fputs returns, so its c_str()
    // stays valid for the call.
    std::fputs(arguments[0] == "--help" ? kHelp : (zq::VersionLine("srecpack") + "\n").c_str(), stdout);
    // Buffered text may fail only when it is flushed, for instance on a full disk, so the exit
    // status depends on the flush.
    return std::fflush(stdout) == 0 ? 0 : 255;
  }
  int status = srecpack::RunSrecpack(arguments, stdout);
  std::fflush(stdout);
  return status;
}
