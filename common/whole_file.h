#pragma once
// Files read and written whole: inputs that a program takes in at once, and
// outputs that must never be left cut short.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zq {

/// The whole of the file `path` in `content`, at most `limit` bytes. Fails
/// with a message naming the file when it cannot be opened or read (a folder,
/// a read error, more than `limit` bytes: a device without end).
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error, size_t limit = SIZE_MAX);

/// What OpenRegularInput found.
enum class RegularInput { Opened, CannotOpen, Folder, NotRegular };

/// A descriptor of `path` opened for reading when it is a regular file, else
/// -1 (errno kept from the open for CannotOpen). The check is made on the file
/// opened, not on the name, and the open does not wait for a FIFO's writer.
/// `size` is the file's size when it opened.
int OpenRegularInput(const std::string& path, RegularInput& found, uintmax_t& size);

/// As ReadWholeFile, for a regular file only: a device such as /dev/zero, a
/// FIFO or a terminal is refused (it would be read for ever or wait), and so
/// is a file of more than `limit` bytes before it is read.
bool ReadRegularFile(const std::string& path, std::string& content, std::string& error, size_t limit);
/// The regular file `path` of at most `limit` bytes opened for reading, or
/// nullptr with the message in `error`.
std::FILE* OpenRegularFile(const std::string& path, std::string& error, size_t limit);

/// Writes `bytes` to `path` through `path`.tmp and a rename, so that a failed
/// write (a full disk) leaves the earlier file whole and nothing cut short.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace zq
