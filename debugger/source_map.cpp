/*
 * Holds two source places for each of the 65536 addresses and answers lookups from them. Add fills
 * the places; MarkStarts then compares neighbouring addresses to find where pieces of code begin.
 * AddressesOf depends on those marks, so MarkStarts must run again after further calls of Add.
 */
#include "debugger/source_map.h"

#include <algorithm>

namespace zqdbg {

void SourceMap::Add(uint16_t address, SourcePlace innerPlace, SourcePlace outerPlace) {
  inner[address] = innerPlace;
  outer[address] = outerPlace.Known() ? outerPlace : innerPlace;
}

uint32_t SourceMap::File(const std::string& name) {
  for (uint32_t i = 0; i < files.size(); ++i)
    if (files[i] == name) return i;
  files.push_back(name);
  return static_cast<uint32_t>(files.size() - 1);
}

int SourceMap::FindFile(const std::string& name) const {
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  auto base = [&](const std::string& path) {
    const size_t slash = path.rfind('/');
    return lower(slash == std::string::npos ? path : path.substr(slash + 1));
  };
  // The name zqtran wrote; the same without case (sources have DOS names); the last part alone.
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i] == name) return static_cast<int>(i);
  for (size_t i = 0; i < files.size(); ++i)
    if (lower(files[i]) == lower(name)) return static_cast<int>(i);
  // When several files share this last part, the lowest index wins.
  for (size_t i = 0; i < files.size(); ++i)
    if (base(files[i]) == base(name)) return static_cast<int>(i);
  return -1;
}

void SourceMap::MarkStarts() {
  innerStarts.reset();
  outerStarts.reset();
  for (unsigned a = 0; a < 0x10000; ++a) {
    if (!inner[a].Known()) continue;
    const bool first = a == 0 || !inner[a - 1].Known();
    if (first || !(inner[a - 1] == inner[a]) || !(outer[a - 1] == outer[a])) innerStarts[a] = true;
    if (first || !(outer[a - 1] == outer[a])) outerStarts[a] = true;
  }
}

std::vector<uint16_t> SourceMap::AddressesOf(SourcePlace place) const {
  std::vector<uint16_t> found;
  for (unsigned a = 0; a < 0x10000; ++a) {
    // Outer is tried first and the body line second, so an address is listed once at most.
    if (outerStarts[a] && outer[a] == place) found.push_back(static_cast<uint16_t>(a));
    else if (innerStarts[a] && inner[a] == place && !(outer[a] == place)) found.push_back(static_cast<uint16_t>(a));
  }
  return found;
}

uint32_t SourceMap::LastLine(uint32_t file) const {
  uint32_t last = 0;
  for (unsigned a = 0; a < 0x10000; ++a) {
    if (inner[a].file == file) last = std::max(last, inner[a].line);
    if (outer[a].file == file) last = std::max(last, outer[a].line);
  }
  return last;
}

}  // namespace zqdbg
