// The source reader copies runs of plain characters a block (eight or sixteen)
// at a time: every position of a character that needs its own look must still
// get it, in lines shorter and longer than the capacity.
#include "assembler/text_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembler/test_support.h"

namespace zq {
namespace {

std::vector<std::string> ReadAll(const std::string& path, int capacity) {
  SourceFile file;
  std::vector<std::string> lines;
  if (!file.Open(path)) return lines;
  std::vector<char> out(static_cast<size_t>(capacity));
  for (int n; (n = file.ReadLine(out.data(), capacity)) >= 0;) lines.emplace_back(out.data(), static_cast<size_t>(n));
  return lines;
}

TEST(SourceFileTest, SpecialCharactersAtEveryPositionOfARun) {
  const char kSpecials[] = {'\t', '\x01', '\x1F', '\x7F', '\x80', '\xFF', '\r', '\n', '\x1A'};
  // Not a multiple of eight; and the line buffer's own, beyond the line.
  for (const int capacity : {13, 133}) {
    for (char special : kSpecials) {
      for (int at = 0; at < 40; ++at) {
        std::string text(40, 'A');
        for (size_t k = 0; k < text.size(); k += 3) text[k] = k % 2 ? ' ' : '~';  // the ends of the plain range
        text[static_cast<size_t>(at)] = special;
        testing_support::ScratchDir dir;
        dir.Write("S.ASC", text + "\r\nBB\r\n");
        std::vector<std::string> expected;
        const bool stops = special == '\r' || special == '\n' || special == '\x1A';
        std::string first = stops ? text.substr(0, static_cast<size_t>(at)) : text;
        if (!stops) first[static_cast<size_t>(at)] = ' ';
        // A Ctrl-Z before any character of a line ends the file before that line.
        if (!(special == '\x1A' && at == 0)) expected.push_back(first);
        if (special == '\r' || special == '\n') expected.push_back(text.substr(static_cast<size_t>(at) + 1));
        if (special != '\x1A') expected.push_back("BB");
        for (std::string& line : expected) line = line.substr(0, static_cast<size_t>(capacity));
        EXPECT_EQ(ReadAll(dir.File("S.ASC"), capacity), expected)
            << int(special) << " at " << at << ", capacity " << capacity;
      }
    }
  }
}

}  // namespace
}  // namespace zq
