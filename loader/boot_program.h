#pragma once
// Where romput finds the boot programs it sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

/// The boot program that programs and verifies, looked for in the current folder, beside the
/// program, then installed.
inline constexpr char kBootProgramFile[] = "ZQBURNER.BOO";
/// The boot program that reads an EEPROM back, looked for in the same places.
inline constexpr char kReaderProgramFile[] = "ZQREADER.BOO";

/// The path of `name` (ZQBURNER.BOO unless given): in the current folder (any case), else in the
/// program's folder, else in ../share/zq4729 from it; "" when none of them holds a regular file
/// of that name.
std::string FindBootProgram(const char* name = kBootProgramFile);

/// Why a board whose echoes of the boot image differ from the bytes sent gets no more of it.
inline constexpr char kNotInBootstrapMode[] = "not in bootstrap mode (reset the board, check the mode pins)";

/// True when `echo` is the bootstrap loader's echo of the boot image's byte after the $FF
/// with the index `index` (0 for image[1]); the loader echoes 256 bytes, nothing more.
bool IsBootEcho(std::string_view image, size_t index, uint8_t echo);

}  // namespace zq
