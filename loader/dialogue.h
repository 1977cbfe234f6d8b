#pragma once
// The loader's dialogue: banner, boot program check, the questions, the boot
// program sent at 1200 baud, and the file prompt that hands over to the link.
#include <string>
#include <string_view>

#include "loader/loader_io.h"
#include "loader/loader_state.h"

namespace zq {

inline constexpr char kVersionText[] = "1.0";

/// Runs the whole loader from the banner to its last line; returns the exit status.
int RunLoader(LoaderState& state, LoaderIo& io);

/// Blanks the prompt row and puts the visible cursor at its start.
void ClearPromptRow(LoaderState& state, LoaderIo& io);

/// Writes `prompt` and reads one line, whole and untrimmed; false at end of input.
bool AskLine(LoaderIo& io, std::string_view prompt, std::string& answer);

/// AskLine, keeping only the first field of the line (FirstField); false at end of input.
bool AskFirstField(LoaderIo& io, std::string_view prompt, std::string& field);

/// The first field of a typed line: leading blanks, tabs and line feeds skipped, then
/// the text inside double quotes, or the text up to the first comma.
std::string FirstField(std::string_view line);

/// Sends the boot program at 1200 baud and takes its echoes; false (message written) on
/// failure, also when echoes differ from the bytes sent.
bool SendBootProgram(LoaderState& state, LoaderIo& io);

/// Echoes the bootstrap loader gives for the boot image: 256, one for each byte after the $FF.
constexpr size_t kBootEchoCount = 256;

enum class BootEchoes { Matching, Differing, HungUp };

/// Takes what the line brings until it is quiet for `quietMicros` (0: only what waits now),
/// for at most `limitMicros`, comparing each echo with the byte of `sent` it answers
/// (`echoes` counts them). A silent line matches: the copy is blind; a line error differs.
BootEchoes TakeBootEchoes(SerialPort& port, Clock& clock, std::string_view sent, size_t& echoes,
                          int64_t quietMicros, int64_t limitMicros);

}  // namespace zq
