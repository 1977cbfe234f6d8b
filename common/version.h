#pragma once
// The tool set's version, set once in the top CMakeLists.txt.
#include <string>

namespace zq {

/// The version of the tool set, such as "1.0.0".
const char* ToolsVersion();

/// The line that --version prints: "zqtran (ZQ4729 tools) 1.0.0".
std::string VersionLine(const char* program);

}  // namespace zq
