#include "common/version.h"

// ZQ_TOOLS_VERSION comes from the project's version in CMake, for this file only,
// so that a new version rebuilds one file.
namespace zq {

const char* ToolsVersion() { return ZQ_TOOLS_VERSION; }

std::string VersionLine(const char* program) {
  return std::string(program) + " (ZQ4729 tools) " + ToolsVersion();
}

}  // namespace zq
