// The options before the command-line word: what they give, where the word is,
// and the errors they name.
#include "assembler/program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

// The words are taken by value because argv needs writable characters that live through the call.
// The result holds strings of its own, so it outlives them. The closing null pointer is not
// counted in argc.
ProgramOptions Read(std::vector<std::string> words) {
  std::vector<char*> argv = {const_cast<char*>("zqtran")};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ReadProgramOptions(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(ProgramOptions, FormsAndErrors) {
  // The last two members have defaults, so rows without include folders or a debug file can leave
  // them out.
  struct Case {
    std::vector<std::string> words;
    int wordIndex;
    std::string deps, map, error;
    std::vector<std::string> includes = {};
    std::string debug = "";
  };
  // wordIndex counts from the program name at 0: in "--map=P.map", "--", "--odd" the word is
  // argv[3], since "--" is skipped. In rows with an error the index is not compared.
  const Case cases[] = {
      {{"PROG;B"}, 1, "", "", ""},
      {{"--deps", "P.d", "PROG;B,-L"}, 3, "P.d", "", ""},
      {{"--deps=P.d", "--map", "P.map", "PROG"}, 4, "P.d", "P.map", ""},
      {{"--map=P.map", "--", "--odd"}, 3, "", "P.map", ""},
      {{"--debug", "P.DBG", "--map", "P.map", "PROG"}, 5, "", "P.map", "", {}, "P.DBG"},
      {{"--debug=P.DBG", "PROG"}, 2, "", "", "", {}, "P.DBG"},
      {{"--debug="}, 2, "", "", "option --debug needs a file name"},
      // The word is never read as options, also when it starts with '-'.
      {{"-L"}, 1, "", "", ""},
      {{"PROG", "--deps", "P.d"}, 1, "", "", ""},
      {{}, 1, "", "", ""},
      {{"--deps"}, 2, "", "", "option --deps needs a file name"},
      {{"--deps=", "PROG"}, 2, "", "", "option --deps needs a file name"},
      {{"--listing", "PROG"}, 2, "", "", "unknown option --listing"},
      {{"--verbose=2", "PROG"}, 2, "", "", "unknown option --verbose"},
      {{"--help=x"}, 2, "", "", "option --help takes no value"},
      {{"-I", "inc", "-Ilib", "--include", "a b", "--include=c", "PROG"}, 7, "", "", "", {"inc", "lib", "a b", "c"}},
      {{"--deps", "P.d", "-I", "inc", "-L"}, 5, "P.d", "", "", {"inc"}},
      {{"-I"}, 2, "", "", "option -I needs a folder"},
      {{"--include"}, 2, "", "", "option --include needs a folder"},
      {{"--include=", "PROG"}, 2, "", "", "option --include needs a folder"},
      {{"-Q", "PROG"}, 1, "", "", ""},  // the word
  };
  // All rows run in one process, so they also show that each call starts afresh.
  for (const Case& c : cases) {
    const ProgramOptions o = Read(c.words);
    // The label is only the first word, so rows that begin alike share it in a failure message.
    const std::string label = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(o.Error, c.error) << label;
    // After an error only its text is checked; the other fields may be partly filled.
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.WordIndex, c.wordIndex) << label;
    EXPECT_EQ(o.DependencyFileName, c.deps) << label;
    EXPECT_EQ(o.SymbolMapFileName, c.map) << label;
    EXPECT_EQ(o.IncludeDirectories, c.includes) << label;
    EXPECT_EQ(o.DebugFileName, c.debug) << label;
  }
  EXPECT_FALSE(Read({"PROG"}).Quiet);
  // The folder after -I takes an index of its own: --quiet is 1, -I 2, inc 3, PROG 4.
  const ProgramOptions quiet = Read({"--quiet", "-I", "inc", "PROG"});
  EXPECT_TRUE(quiet.Quiet);
  EXPECT_EQ(quiet.WordIndex, 4);
  // Neither --help nor --version ends the reading; both are noted and the word is still found.
  const ProgramOptions both = Read({"--help", "--version", "PROG"});
  EXPECT_TRUE(both.Help && both.Version);
  EXPECT_EQ(both.WordIndex, 3);
}

}  // namespace
}  // namespace zq
