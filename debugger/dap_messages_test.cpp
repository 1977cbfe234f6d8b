/*
 * Checks the framing in both directions. Streams are fed to a MessageReader, whole or byte by
 * byte, and ReadAll() turns the results into one line of text to compare. FrameMessage() is held
 * against exact bytes, and its output is read back through the reader.
 */
#include "debugger/dap_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace zqdbg {
namespace {

// Independent of FrameMessage(), so the reader's tests do not rest on it and a body can be invalid
// JSON.
std::string Framed(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

// What the reader makes of a stream: each result in turn, messages by their
// "seq", until it needs more or the stream is broken.
std::string ReadAll(MessageReader& reader) {
  std::string seen;
  for (;;) {
    nlohmann::json message;
    std::string error;
    const ReadResult r = reader.Next(message, error);
    if (r == ReadResult::NeedMore) return seen;
    if (!seen.empty()) seen += ' ';
    // A message without a "seq" shows as -1.
    if (r == ReadResult::Message) seen += std::to_string(message.value("seq", -1));
    if (r == ReadResult::Malformed) seen += "malformed(" + error + ")";
    if (r == ReadResult::Broken) return seen + "broken(" + error + ")";
  }
}

TEST(MessageReader, StreamsAsTheyCome) {
  const std::string one = Framed(R"({"seq":1,"type":"request","command":"initialize"})");
  const std::string two = Framed(R"({"seq":2})");
  struct Case {
    const char* what;
    std::string stream;
    const char* seen;
  };
  // The edges: {"seq":3} is 9 bytes long; 999999999 has nine digits, so it passes as a number and
  // fails only on the limit; 5000 bytes exceed the 4096 a header may take; the deep nest parses,
  // but as an array.
  const Case kCases[] = {
      {"two in one piece", one + two, "1 2"},
      {"other header fields, any case, blanks", "content-length:  9\r\nContent-Type: application/json\r\n\r\n{\"seq\":3}", "3"},
      {"not JSON, then the next", Framed("{\"seq\":") + two, "malformed(the message is not JSON) 2"},
      {"JSON but no object", Framed("[1,2]") + Framed("\"text\"") + two,
       "malformed(the message is not a JSON object) malformed(the message is not a JSON object) 2"},
      {"no length", "Content-Type: x\r\n\r\n" + two, "malformed(a header without Content-Length) 2"},
      {"length no number", "Content-Length: -5\r\n\r\n{}", "broken(a Content-Length that is no number)"},
      {"length beyond the limit", "Content-Length: 999999999\r\n\r\n", "broken(a message of more than 16777216 bytes)"},
      {"garbage without a header end", std::string(5000, 'x'), "broken(no header end within 4096 bytes)"},
      {"a body that has not come whole", one + "Content-Length: 20\r\n\r\n{\"seq\"", "1"},
      {"a deep nest", Framed(std::string(100000, '[') + std::string(100000, ']')) + two,
       "malformed(the message is not a JSON object) 2"},
  };
  for (const Case& c : kCases) {
    MessageReader reader;
    reader.Feed(c.stream);
    EXPECT_EQ(ReadAll(reader), c.seen) << c.what;
  }
}

TEST(MessageReader, OneByteAtATime) {
  const std::string stream = Framed(R"({"seq":1,"arguments":{"text":"é\r\n\r\n"}})") + Framed(R"({"seq":2})");
  MessageReader reader;
  std::string seen;
  // Header ends and the two bytes of é are split between feeds. The \r\n inside the raw literal
  // are JSON escapes, not line ends.
  for (char c : stream) {
    reader.Feed(std::string_view(&c, 1));
    const std::string now = ReadAll(reader);
    if (!now.empty()) seen += (seen.empty() ? "" : " ") + now;
  }
  EXPECT_EQ(seen, "1 2");
}

TEST(FrameMessage, LengthInBytesAndNoThrowOnBadText) {
  // é takes two bytes in UTF-8, so the body has 12 characters but 13 bytes.
  EXPECT_EQ(FrameMessage({{"body", "é"}}), "Content-Length: 13\r\n\r\n{\"body\":\"é\"}");
  // A name from a file need not be UTF-8: the bad byte is replaced, the length counts bytes.
  const std::string framed = FrameMessage({{"name", std::string("A\xFF")}});
  // The single bad byte becomes the three bytes of U+FFFD, which makes the body 15 bytes long.
  EXPECT_EQ(framed, "Content-Length: 15\r\n\r\n{\"name\":\"A\xEF\xBF\xBD\"}");
  MessageReader reader;
  reader.Feed(framed);
  nlohmann::json back;
  std::string error;
  ASSERT_EQ(reader.Next(back, error), ReadResult::Message);
  EXPECT_EQ(back["name"], "A\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zqdbg
