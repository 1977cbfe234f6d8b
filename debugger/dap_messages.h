#pragma once
// The debug adapter's messages on the wire: each one a header block
// ("Content-Length: N", then an empty line, every line ended by CR LF) and N
// bytes of JSON. The reader takes the bytes as they come, in any pieces.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zqdbg {

/// A header block longer than this is no header: the stream is broken.
constexpr size_t kHeaderLimit = 4096;
/// No request comes near this size (writeMemory of all 64 KiB is some 90 KiB).
constexpr size_t kMessageLimit = size_t{16} << 20;

enum class ReadResult {
  Message,    // a whole message
  Malformed,  // a framed message that is no JSON object, or a header block without a length; skipped
  NeedMore,   // the next message has not come whole yet
  Broken,     // no framing can be found again: the stream is unusable
};

class MessageReader {
 public:
  /// Takes more bytes from the stream.
  void Feed(std::string_view bytes);
  /// The next message; on Malformed and Broken `error` says what was wrong.
  ReadResult Next(nlohmann::json& message, std::string& error);

 private:
  std::string buffer_;
  size_t start_ = 0;         // bytes of buffer_ already read
  size_t bodyLength_ = 0;    // of the message whose header was read
  bool inBody_ = false;
  void Compact();
};

/// The header and JSON text of `message`, ready to write. Text that is not
/// UTF-8 (a name read from a file) is replaced, never thrown on.
std::string FrameMessage(const nlohmann::json& message);

}  // namespace zqdbg
