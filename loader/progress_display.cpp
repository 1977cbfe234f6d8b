/*
 * Formats the progress and the results of sessions as text; it returns strings and leaves showing
 * them to the caller. BarText builds a bar from a phase and its byte counts, FinalLine sums up one
 * port, and ResultTable lines up the ports under a heading. All three take times and sizes from
 * DurationText and SizeText, and the two that report results take their wording from OutcomeText.
 */
#include "loader/progress_display.h"

#include <algorithm>
#include <cstdio>

namespace zq {
namespace {

constexpr size_t kBarWidth = 14;
constexpr size_t kLineWidth = 79;

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string DurationText(int64_t micros) {
  // Half a second is added to round to the nearest second, and a negative time shows as 0:00.
  int64_t seconds = std::max<int64_t>(0, (micros + 500000) / 1000000);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string SizeText(size_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%zu B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  }
  return text;
}

const char* PhaseWord(Phase phase) {
  switch (phase) {
    case Phase::Waiting: return "waiting";
    case Phase::Boot: return "boot";
    case Phase::Program: return "program";
    case Phase::Verify: return "verify";
    case Phase::Read: return "read";
    case Phase::Done: return "done";
  }
  return "";
}

std::string BarText(const std::string& name, size_t nameWidth, Phase phase, size_t done, size_t total,
                    int64_t elapsedMicros) {
  // Without this cap, `filled` could exceed the bar's width, and the unsigned subtractions below
  // would wrap round to huge values.
  done = std::min(done, total);
  size_t filled = total == 0 ? 0 : done * kBarWidth / total;
  // Rounded down, so 100% appears only once `done` has reached a nonzero total.
  int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
  std::string left = "-:--";
  // Assumes the rest goes at the average rate so far: 4300 of 7066 bytes in 11 s leave 2766 bytes,
  // about 7 s. With nothing done there is no rate, and the dashes stay.
  if (done > 0) left = DurationText(static_cast<int64_t>(static_cast<double>(elapsedMicros) * (total - done) / done));
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "] %3d%%  %s of %s  %s left", percent, SizeText(done).c_str(),
                SizeText(total).c_str(), left.c_str());
  std::string line = Padded(name, nameWidth) + " " + Padded(PhaseWord(phase), 7) + " [" + std::string(filled, '#') +
                     std::string(kBarWidth - filled, '-') + numbers;
  return line.substr(0, kLineWidth);
}

std::string FinalLine(const std::string& name, const SessionResult& result) {
  if (result.Result == Outcome::Failed) return name + ": " + result.Error;
  return name + ": " + OutcomeText(result) + ", " + SizeText(result.ProgramBytes) + " in " + DurationText(result.Micros);
}

std::string ResultTable(const std::vector<std::string>& names, const std::vector<SessionResult>& results) {
  // The widths start at those of the headings "port" and "result". `results` needs an entry for
  // each name, as both are read by the same index.
  size_t nameWidth = 4, resultWidth = 6;
  for (size_t i = 0; i < names.size(); ++i) {
    nameWidth = std::max(nameWidth, names[i].size());
    resultWidth = std::max(resultWidth, OutcomeText(results[i]).size());
  }
  auto row = [&](const std::string& port, const std::string& result, const std::string& bytes,
                 const std::string& time) {
    return Padded(port, nameWidth) + "  " + Padded(result, resultWidth) + "  " + Padded(bytes, 10) + "  " + time + "\n";
  };
  std::string table = row("port", "result", "bytes", "time");
  for (size_t i = 0; i < names.size(); ++i)
    table += row(names[i], OutcomeText(results[i]), SizeText(results[i].ProgramBytes), DurationText(results[i].Micros));
  return table;
}

}  // namespace zq
