#pragma once
// Reading a whole input file for zqdis and for the monitor's symbols.
#include <string>

namespace zqdis {

// No image, listing or map file of this chip comes near this; a device
// without end (/dev/zero) is refused instead of filling memory.
constexpr size_t kInputFileLimit = 16 * 1024 * 1024;

/// The whole of the file `path` in `content`. Fails with a message naming
/// the file when it cannot be opened or read (a folder, too large).
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

}  // namespace zqdis
