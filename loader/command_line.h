#pragma once
// romput's command line for scripts: `romput [OPTIONS] FILE`, everything
// given up front, nothing asked. No arguments at all means the dialogue.
#include <cstdint>
#include <string>
#include <vector>

#include "loader/loader_state.h"

namespace zq {

/// More ports than this at once are refused (each needs its saved settings restored on Ctrl-C).
constexpr size_t kPortCapacity = 32;

enum class Memory { Internal, External };

/// `--serial ADDR=FIRST[,WIDTH]` (FIRST may be left out with --serial-file).
struct SerialSpec {
  bool Given = false;
  uint16_t Address = 0;
  int Width = 2;  // 2 or 4 bytes, high byte first
  bool HasFirst = false;
  uint64_t First = 0;
  uint64_t Largest() const { return Width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
};

struct ScriptOptions {
  /// The devices, COM1 to COM4 already mapped; each with the name it was given.
  std::vector<std::string> Devices;
  std::vector<std::string> PortNames;
  Memory Target = Memory::Internal;
  bool Verify = false;
  bool VerifyOnly = false;
  /// The boot image; "" for the usual search.
  std::string BootFile;
  bool Echo = false;
  bool Quiet = false;
  std::string File;
  /// --read: the EEPROM into Output (%p the port, %n the board's number) instead of File into it.
  bool Read = false;
  std::string Output;
  bool HasRange = false;
  uint16_t RangeFirst = 0;
  uint16_t RangeLast = 0;
  bool SkipErased = false;
  SerialSpec Serial;
  std::string SerialFile;
  bool SerialOverwrite = false;
  std::string LogFile;
  bool Help = false;
  bool Version = false;
  LoaderSettings Settings;
};

/// Parses `argv` over `settings` (from the environment; an option wins); false with
/// `error` set to one line naming the problem.
bool ParseScriptOptions(int argc, char** argv, const LoaderSettings& settings, ScriptOptions& options,
                        std::string& error);

const char* ScriptUsageLine();
const char* ScriptHelpText();

}  // namespace zq
