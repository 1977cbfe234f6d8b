#include "loader/boot_program.h"

#include "common/file_names.h"

namespace zq {

std::string FindBootProgram(const char* name) {
  std::string here = InputPathFor(name);
  if (IsRegularFile(here)) return here;
  // Installed, the boot program lives with the data files; in a build, beside the programs.
  std::string programDirectory = ProgramDirectory();
  if (programDirectory.empty()) return "";
  for (const std::string& directory : {programDirectory, InstalledDataDirectory(programDirectory)}) {
    std::string path = ResolveInputPath(directory + name);
    if (IsRegularFile(path)) return path;
  }
  return "";
}

bool IsBootEcho(std::string_view image, size_t index, uint8_t echo) {
  constexpr size_t kEchoedBytes = 256;
  return index < kEchoedBytes && index + 1 < image.size() && static_cast<uint8_t>(image[index + 1]) == echo;
}

}  // namespace zq
