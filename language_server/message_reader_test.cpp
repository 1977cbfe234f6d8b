// The base layer: messages framed by Content-Length, fed in any pieces.
#include "language_server/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::ls {
namespace {

// Every outcome of feeding `stream` in pieces of `piece` bytes: bodies as
// they are, malformed headers as "!".
std::vector<std::string> ReadAll(const std::string& stream, size_t piece) {
  // The reader lives through the whole stream, so a message split between pieces has to be joined
  // from its state.
  MessageReader reader;
  std::vector<std::string> got;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(std::string_view(stream).substr(at, piece));
    // Emptying the reader after each piece mirrors how the server uses it and also checks that
    // NeedMore comes at the end of each piece.
    for (;;) {
      std::string body, error;
      const ReadOutcome outcome = reader.Next(body, error);
      if (outcome == ReadOutcome::NeedMore) break;
      got.push_back(outcome == ReadOutcome::Message ? body : "!" + error);
    }
  }
  return got;
}

TEST(MessageReaderTest, FramesInAnyPieces) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> expected;
  };
  // Each malformed case is followed by a good message, which shows that the reader finds its place
  // again. The length 67108865 is the limit of 64 * 1024 * 1024 plus one.
  const Case cases[] = {
      {"two messages", FramedMessage("{\"a\":1}") + FramedMessage("[]"), {"{\"a\":1}", "[]"}},
      {"other headers and any case",
       "content-type: application/vscode-jsonrpc; charset=utf-8\r\nCONTENT-LENGTH:  2\r\n\r\n{}", {"{}"}},
      {"an empty body", "Content-Length: 0\r\n\r\n", {""}},
      {"no length, then a good one", "Content-Type: x\r\n\r\n" + FramedMessage("1"),
       {"!header without Content-Length", "1"}},
      {"a length that is no number", "Content-Length: 1e3\r\n\r\n" + FramedMessage("2"), {"!bad Content-Length", "2"}},
      {"a header line without a colon", "Content-Length 5\r\n\r\n" + FramedMessage("3"), {"!header line without ':'", "3"}},
      {"a length beyond the limit is skipped unread",
       "Content-Length: 67108865\r\n\r\n" + std::string(67108865, 'x') + FramedMessage("4"),
       {"!message of 67108865 bytes is too long", "4"}},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 7 bytes split headers, line ends and bodies at many places, while 1 MiB
    // delivers the short streams in one go.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      if (piece == 1 && c.stream.size() > 100000) continue;  // the big one in bigger pieces only
      EXPECT_EQ(ReadAll(c.stream, piece), c.expected) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(MessageReaderTest, EndlessHeaderIsRefusedAndForgotten) {
  // After two pieces the buffer holds exactly 8192 bytes, which is still within the limit. The
  // third brings the header's end at 9000, so the block is refused as complete but too long, and
  // the message behind it survives.
  const std::vector<std::string> got = ReadAll(std::string(9000, 'h') + "\r\n\r\n" + FramedMessage("5"), 4096);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "!header block longer than 8192 bytes");
  EXPECT_EQ(got[1], "5");
}

}  // namespace
}  // namespace zq::ls
