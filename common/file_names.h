#pragma once
// How the tool set's DOS-style file names map onto the Linux file system.
#include <string>
#include <string_view>

namespace zq {

/// The name without a leading drive ("C:", "a:", ...): every drive is the current directory.
std::string DropDrive(std::string_view name);

/// The path to open for reading: `path` itself when it exists, else the one entry of its
/// directory that matches its last component without regard to case, else `path` unchanged
/// (so that the open fails with the usual error).
std::string ResolveInputPath(std::string_view path);

/// DropDrive, then ResolveInputPath: the path under which a file named in DOS style is read.
std::string InputPathFor(std::string_view dosName);

/// The directory of the running program file with its trailing '/', or "" when unknown.
std::string ProgramDirectory();

/// Where an installed tool set keeps its data files (tables, boot program):
/// ../share/zq4729/ from `programDirectory`, written without the "..", with its
/// trailing '/'; "" when `programDirectory` is "".
std::string InstalledDataDirectory(const std::string& programDirectory);

/// True when `path` names a regular file (or a link to one) that exists.
bool IsRegularFile(const std::string& path);

}  // namespace zq
