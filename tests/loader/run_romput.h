#pragma once
// Runs the real romput program in a scratch folder with answers on its
// standard input, as a user piping them in would.
#include <cstdint>
#include <string>
#include <vector>

namespace zq::testing {

/// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }
  /// Writes `bytes` to the file `name` in the folder; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

/// The boot image the tests send: 0xFF and 256 bytes, every byte value once.
std::string FixtureBootImage();

struct RomputRun {
  int ExitStatus = -1;       // -1 when it had to be killed
  std::string Output;        // standard output and standard error together
  int64_t CpuMicros = 0;     // user and system time of the program
  int64_t WallMicros = 0;
};

/// Runs romput in `folder` with `answers` as its whole standard input, the variables
/// `environment` ("NAME=value") added and `arguments`; kills it after `timeoutSeconds`.
/// `program` replaces the romput of the build.
RomputRun RunRomput(const std::string& folder, const std::string& answers,
                    const std::vector<std::string>& environment, int timeoutSeconds = 60,
                    const std::vector<std::string>& arguments = {}, const std::string& program = "");

/// A copy of romput in `folder`/bin, with no boot program beside it or installed; its path.
std::string LoneRomput(const ScratchFolder& folder);

/// The whole of the file at `path` ("" when it cannot be read).
std::string ReadFile(const std::string& path);

/// The output of a run with its times ("in 0:03", a table's "0:03") as T: they vary, the rest does not.
std::string WithoutTimes(const std::string& output);

/// Reads a fixture file of the tests.
std::string ReadFixture(const std::string& name);

}  // namespace zq::testing
