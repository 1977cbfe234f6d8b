#pragma once
// Reading a whole input file for zqdis and for the monitor's symbols.
#include <string>

#include "common/whole_file.h"

namespace zqdis {

// No image, listing or map file of this chip comes near this; a device
// without end (/dev/zero) is refused instead of filling memory.
constexpr size_t kInputFileLimit = 16 * 1024 * 1024;

/// The whole of the file `path` in `content`; fails with a message naming it.
inline bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
  return zq::ReadWholeFile(path, content, error, kInputFileLimit);
}

}  // namespace zqdis
