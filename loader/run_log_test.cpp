/*
 * Checks the log's helper functions against known values, then appends through a RunLog to a real
 * file and reads every line back as JSON.
 */
#include "loader/run_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

namespace zq {
namespace {

TEST(RunLog, TimeAndChecksum) {
  EXPECT_EQ(LogTime(std::chrono::system_clock::from_time_t(1798203909)), "2026-12-25T13:05:09Z");
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // Empty input must work even with a null pointer, which an empty vector may give.
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(RunLog, LinesAreAppendedWholeAndParseBack) {
  char pattern[] = "/tmp/run-log-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/LOG";
  // A line already there shows that Open appends and does not truncate.
  std::ofstream(path) << "{\"earlier\":1}\n";
  {
    RunLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, error)) << error;
    ASSERT_TRUE(log.Append({{"port", "ttyUSB0"}, {"serial", 12}}, error)) << error;
    // The line feed inside the text must be escaped, or the line count would exceed three.
    ASSERT_TRUE(log.Append({{"result", "a \"quoted\"\nline"}}, error)) << error;
  }
  std::ifstream in(path);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["serial"], 12);
  EXPECT_EQ(lines[2]["result"], "a \"quoted\"\nline");
  RunLog folder;
  std::string error;
  EXPECT_FALSE(folder.Open(pattern, error));
  EXPECT_EQ(error, "romput: cannot write the log " + std::string(pattern) + ": Is a directory");
  ::unlink(path.c_str());
  ::rmdir(pattern);
}

}  // namespace
}  // namespace zq
