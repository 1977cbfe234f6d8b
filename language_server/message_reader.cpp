/*
 * Cuts a byte stream into messages by their Content-Length headers and puts the same header before
 * outgoing ones. Bytes gather in one buffer, and Next takes at most one message from it per call,
 * so callers repeat it until it returns NeedMore. After a malformed header the reader drops the
 * header and goes on with what follows. The body of a message over the size limit is dropped piece
 * by piece as it arrives, without being collected.
 */
#include "language_server/message_reader.h"

#include <cctype>
#include <cstdlib>

namespace zq::ls {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The Content-Length of a header block; false when it has none or a bad one.
bool ContentLength(std::string_view headers, size_t& length, std::string& error) {
  bool found = false;
  while (!headers.empty()) {
    // Without a further line end, the rest of the block is the last field.
    const size_t end = headers.find("\r\n");
    const std::string_view field = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 2);
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
      error = "header line without ':'";
      return false;
    }
    if (Lower(Trimmed(field.substr(0, colon))) != "content-length") continue;
    const std::string_view value = Trimmed(field.substr(colon + 1));
    // Twelve digits at most keep the sum below 10^12, far from overflow in a 64-bit size_t.
    if (value.empty() || value.size() > 12) {
      error = "bad Content-Length";
      return false;
    }
    size_t number = 0;
    for (char c : value) {
      if (c < '0' || c > '9') {
        error = "bad Content-Length";
        return false;
      }
      number = number * 10 + static_cast<size_t>(c - '0');
    }
    // The loop goes on to check the remaining lines; with several lengths the last one counts.
    length = number;
    found = true;
  }
  if (!found) error = "header without Content-Length";
  return found;
}

}  // namespace

ReadOutcome MessageReader::Next(std::string& body, std::string& error) {
  // Drops the rest of a refused body first, as it must not be searched for headers. With 100 bytes
  // to skip and 30 in the buffer, 30 go, 70 remain and the call returns NeedMore.
  if (skipping_ > 0) {
    const size_t dropped = skipping_ < buffer_.size() ? skipping_ : buffer_.size();
    buffer_.erase(0, dropped);
    skipping_ -= dropped;
    if (skipping_ > 0) return ReadOutcome::NeedMore;
  }
  const size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (buffer_.size() <= kHeaderSizeLimit) return ReadOutcome::NeedMore;
    // No header block ends within the limit: what came is not the protocol.
    buffer_.clear();
    error = "header block longer than " + std::to_string(kHeaderSizeLimit) + " bytes";
    return ReadOutcome::Malformed;
  }
  // The block is complete but too long, so it can be removed exactly and the next message is still
  // found.
  if (end > kHeaderSizeLimit) {
    buffer_.erase(0, end + 4);
    error = "header block longer than " + std::to_string(kHeaderSizeLimit) + " bytes";
    return ReadOutcome::Malformed;
  }
  size_t length = 0;
  if (!ContentLength(std::string_view(buffer_).substr(0, end), length, error)) {
    buffer_.erase(0, end + 4);
    return ReadOutcome::Malformed;
  }
  if (length > kMessageSizeLimit) {
    buffer_.erase(0, end + 4);
    // The body may not have arrived yet, so only its length is noted for later calls.
    skipping_ = length;
    error = "message of " + std::to_string(length) + " bytes is too long";
    return ReadOutcome::Malformed;
  }
  // Nothing has been consumed yet: the header stays in the buffer and is parsed again on the next
  // call.
  if (buffer_.size() < end + 4 + length) return ReadOutcome::NeedMore;
  body.assign(buffer_, end + 4, length);
  buffer_.erase(0, end + 4 + length);
  return ReadOutcome::Message;
}

// The length counts bytes, not characters, as the protocol asks.
std::string FramedMessage(std::string_view body) {
  std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  message.append(body);
  return message;
}

}  // namespace zq::ls
