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

/// Sends the boot program at 1200 baud and drains its echoes; false (message written) on failure.
bool SendBootProgram(LoaderState& state, LoaderIo& io);

}  // namespace zq
