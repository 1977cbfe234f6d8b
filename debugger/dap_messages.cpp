/*
 * Cuts a byte stream into JSON messages and frames outgoing ones. Feed() appends bytes; Next() is
 * then called until it returns NeedMore or Broken. It reads a header, then a body, and remembers
 * between calls which of the two it waits for. start_ marks how far the buffer is consumed; those
 * bytes are dropped at the next Feed().
 */
#include "debugger/dap_messages.h"

#include <algorithm>
#include <cctype>

namespace zqdbg {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool SameName(std::string_view a, std::string_view b) {
  // The casts matter for bytes above 0x7F: as negative chars they would be undefined input for
  // tolower.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

enum class Length { Found, Missing, Bad, TooLong };

// The Content-Length of a header block; other header fields are allowed and passed over.
Length ContentLength(std::string_view block, size_t& length) {
  Length result = Length::Missing;
  while (!block.empty()) {
    // Next() cuts the block off before its closing CR LF pair, so the last line has no end of its
    // own and leaves the block empty.
    const size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !SameName(Trim(line.substr(0, colon)), "Content-Length")) continue;
    const std::string_view value = Trim(line.substr(colon + 1));
    // Nine digits fit an unsigned long of any size, so stoul cannot overflow; a longer value
    // counts as Bad. A repeated field overwrites the earlier length.
    if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Length::Bad;
    length = std::stoul(std::string(value));
    if (length > kMessageLimit) return Length::TooLong;
    result = Length::Found;
  }
  return result;
}

}  // namespace

void MessageReader::Feed(std::string_view bytes) {
  Compact();
  buffer_.append(bytes);
}

void MessageReader::Compact() {
  if (start_ == 0) return;
  buffer_.erase(0, start_);
  start_ = 0;
}

ReadResult MessageReader::Next(nlohmann::json& message, std::string& error) {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  if (!inBody_) {
    const size_t end = rest.find(kHeaderEnd);
    if (end == std::string_view::npos) {
      if (rest.size() < kHeaderLimit) return ReadResult::NeedMore;
      error = "no header end within " + std::to_string(kHeaderLimit) + " bytes";
      return ReadResult::Broken;
    }
    if (end > kHeaderLimit) {
      error = "a header of more than " + std::to_string(kHeaderLimit) + " bytes";
      return ReadResult::Broken;
    }
    // The header is consumed before it is judged, so that after a missing length the next call
    // starts behind it: for "Content-Type: x", end is 15 and start_ moves by 19.
    start_ += end + kHeaderEnd.size();
    switch (ContentLength(rest.substr(0, end), bodyLength_)) {
      case Length::Found: break;
      case Length::Missing:
        error = "a header without Content-Length";
        return ReadResult::Malformed;
      case Length::Bad:
        // Without a length the next message's start cannot be found.
        error = "a Content-Length that is no number";
        return ReadResult::Broken;
      case Length::TooLong:
        error = "a message of more than " + std::to_string(kMessageLimit) + " bytes";
        return ReadResult::Broken;
    }
    inBody_ = true;
  }
  // inBody_ stays set on this return, so the next call resumes at the body and does not look for a
  // header again.
  if (buffer_.size() - start_ < bodyLength_) return ReadResult::NeedMore;
  const std::string_view body = std::string_view(buffer_).substr(start_, bodyLength_);
  // Consumed before parsing, so that a body with bad JSON is skipped and the stream stays in step.
  start_ += bodyLength_;
  inBody_ = false;
  message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    error = "the message is not JSON";
    return ReadResult::Malformed;
  }
  if (!message.is_object()) {
    error = "the message is not a JSON object";
    return ReadResult::Malformed;
  }
  return ReadResult::Message;
}

std::string FrameMessage(const nlohmann::json& message) {
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace zqdbg
