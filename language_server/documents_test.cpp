// Open documents: URIs and paths, UTF-16 positions, edits by range.
#include "language_server/documents.h"

#include <gtest/gtest.h>

namespace zq::ls {
namespace {

TEST(DocumentsTest, UrisAndPaths) {
  EXPECT_EQ(PathOfUri("file:///home/u/PROG.ASC"), "/home/u/PROG.ASC");
  EXPECT_EQ(PathOfUri("file:///home/u/my%20prog/A%3BB.ASC"), "/home/u/my prog/A;B.ASC");
  EXPECT_EQ(PathOfUri("file://host/share/P.ASC"), "/share/P.ASC");
  EXPECT_EQ(PathOfUri("untitled:Untitled-1"), "");
  EXPECT_EQ(PathOfUri("file://"), "");
  EXPECT_EQ(UriOfPath("/home/u/my prog/A;B.ASC"), "file:///home/u/my%20prog/A%3BB.ASC");
  EXPECT_EQ(PathOfUri(UriOfPath("/tmp/ä #1.INC")), "/tmp/ä #1.INC");
}

TEST(DocumentsTest, Utf16PositionsAndBytes) {
  // 'é' is 2 bytes and 1 unit, '𝄞' 4 bytes and 2 units.
  const std::string line = "a\xC3\xA9" "b\xF0\x9D\x84\x9E" "c";
  struct Case { int character; size_t offset; };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {5, 8}, {6, 9}, {99, 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(ByteOffsetOf(line, c.character), c.offset) << c.character;
    if (c.character <= 6) {
      EXPECT_EQ(CharacterOf(line, c.offset), c.character) << c.offset;
    }
  }
}

TEST(DocumentsTest, EditsByRangeAcrossLineEnds) {
  DocumentStore store;
  store.Open("/p", "file:///p", "LINE1\r\nL\xC3\xA9NE2\nLINE3", 1);
  struct Case {
    TextPosition start, end;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {{0, 5}, {0, 5}, "X", "LINE1X\r\nL\xC3\xA9NE2\nLINE3"},     // at a line's end, before CR LF
      {{1, 2}, {1, 2}, "I", "LINE1X\r\nL\xC3\xA9INE2\nLINE3"},    // after a 2-byte character
      {{0, 6}, {1, 0}, " ", "LINE1X L\xC3\xA9INE2\nLINE3"},      // joining lines over CR LF
      {{1, 9}, {7, 0}, "!", "LINE1X L\xC3\xA9INE2\nLINE3!"},     // past the line's end and the last line
      {{0, 3}, {0, 1}, "", "LE1X L\xC3\xA9INE2\nLINE3!"},        // a backwards range
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store.ReplaceRange("/p", c.start, c.end, c.text));
    EXPECT_EQ(store.Find("/p")->Text, c.expected);
  }
  EXPECT_FALSE(store.ReplaceRange("/other", {0, 0}, {0, 0}, "x"));
}

}  // namespace
}  // namespace zq::ls
