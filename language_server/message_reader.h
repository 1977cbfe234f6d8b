#pragma once
// The protocol's base layer: messages framed by a header block with
// Content-Length, read from a byte stream in any pieces, and written back.
#include <cstddef>
#include <string>
#include <string_view>

namespace zq::ls {

constexpr size_t kMessageSizeLimit = 64u << 20;  // a larger message is refused unread
constexpr size_t kHeaderSizeLimit = 8192;

enum class ReadOutcome {
  Message,    // a whole message body
  NeedMore,   // the stream has to give more bytes first
  Malformed,  // a header block without a valid Content-Length: skipped, `error` says why
};

class MessageReader {
 public:
  /// Adds the next bytes of the stream.
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  /// The next message's body, or why there is none yet.
  ReadOutcome Next(std::string& body, std::string& error);

 private:
  std::string buffer_;
  size_t skipping_ = 0;  // bytes of a refused message still to be dropped
};

/// A body with its header block, as it goes out.
std::string FramedMessage(std::string_view body);

}  // namespace zq::ls
