// A real pseudo-terminal: a boot load and a session at the loader's speeds,
// and a file at the link's path that is left alone.
#include "simulator/line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "simulator/simulator.h"
#include "simulator/test_support.h"

namespace zqsim {
namespace {

using testing::BootLoadOf;
using testing::kEchoPlusOne;
using testing::ScratchFolder;

int OpenAt(const std::string& path, speed_t speed) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return fd;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Reads `count` characters or gives up after five seconds.
std::string ReadSome(int fd, size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char c;
    if (read(fd, &c, 1) != 1) break;
    got += c;
  }
  return got;
}

using PseudoTerminal = ScratchFolder;

TEST_F(PseudoTerminal, BootLoadThenASessionAtTheLoadersSpeeds) {
  const std::string link = folder_ + "/ttyZQ";
  std::string error;
  std::unique_ptr<PtyLine> line(PtyLine::Create(link, -1, error));
  ASSERT_TRUE(line) << error;
  auto sim = std::make_unique<Simulation>();
  ResetChip(sim->chip);
  sim->line = line.get();
  sim->hasLine = true;
  sim->once = true;
  RunEnd end = RunEnd::Halted;
  std::thread chip([&] { end = zqsim::Run(*sim); });

  int fd = OpenAt(link, B1200);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> load = BootLoadOf(kEchoPlusOne);
  ASSERT_EQ(write(fd, load.data(), load.size()), static_cast<ssize_t>(load.size()));
  tcdrain(fd);
  // As the loader does, take the bootstrap ROM's echoes before closing.
  const std::string echoes = ReadSome(fd, 256);
  EXPECT_EQ(echoes, std::string(load.begin() + 1, load.end()));
  close(fd);
  fd = OpenAt(link, B9600);
  ASSERT_GE(fd, 0);
  tcflush(fd, TCIFLUSH);
  std::string replies;
  for (char c : std::string("\rI")) {
    ASSERT_EQ(write(fd, &c, 1), 1);
    replies += ReadSome(fd, 1);
  }
  close(fd);
  chip.join();
  EXPECT_EQ(replies, "\x0EJ");
  EXPECT_EQ(end, RunEnd::SessionEnded);
  EXPECT_EQ(sim->chip.faults.total, 0u) << sim->chip.faults.entries[0].text;
  line.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// The loader's next run may open the line before the simulator looks: the close
// in between is seen all the same (a reset chip for that run), and told once.
TEST_F(PseudoTerminal, ACloseIsSeenAlsoWhenTheFarEndHasOpenedAgain) {
  const std::string link = folder_ + "/ttyZQ";
  std::string error;
  std::unique_ptr<PtyLine> line(PtyLine::Create(link, -1, error));
  ASSERT_TRUE(line) << error;
  int fd = OpenAt(link, B9600);
  ASSERT_GE(fd, 0);
  line->ClosedSinceLastLook();
  EXPECT_FALSE(line->ClosedSinceLastLook());
  close(fd);
  fd = OpenAt(link, B9600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(line->FarEndOpen());
  EXPECT_TRUE(line->ClosedSinceLastLook());
  EXPECT_FALSE(line->ClosedSinceLastLook());
  // The hang-up itself ends a wait without limit.
  close(fd);
  EXPECT_EQ(line->Wait(-1), WaitResult::Closed);
  EXPECT_TRUE(line->ClosedSinceLastLook());
}

TEST_F(PseudoTerminal, AFileAtTheLinkIsLeftAlone) {
  const std::string path = folder_ + "/ttyZQ";
  std::ofstream(path) << "keep";
  std::string error;
  EXPECT_EQ(PtyLine::Create(path, -1, error), nullptr);
  EXPECT_EQ(error, path + " exists and is not a link to a pseudo-terminal: left alone");
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

}  // namespace
}  // namespace zqsim
