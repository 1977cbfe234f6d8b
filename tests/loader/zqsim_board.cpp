/*
 * Runs zqsim as a child process and gathers its standard error in one growing text. The
 * constructor returns once the link appears or its wait runs out. WaitFor and Stop both read the
 * pipe through ReadSome, so neither loses what the other took.
 */
#include "tests/loader/zqsim_board.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace zq::testing {

ZqsimBoard::ZqsimBoard(const std::string& folder, const std::string& name, bool realtime)
    : base_(folder + "/" + name), link_(folder + "/" + name) {
  int pipeFds[2];
  // Close-on-exec spares zqsim the raw pipe ends; the dup2 copy on standard error survives the
  // exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  std::string internal = InternalFile(), external = ExternalFile();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(ZQSIM_PATH, "zqsim", "--port", link_.c_str(), "--eeprom", internal.c_str(), "--external",
            external.c_str(), realtime ? "--realtime" : nullptr, nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  report_ = pipeFds[0];
  // At most 500 waits of 10 ms, 5 s in all; symlink_status accepts the link itself, even if its
  // target is missing.
  for (int i = 0; i < 500 && !std::filesystem::exists(std::filesystem::symlink_status(link_)); ++i) ::usleep(10'000);
}

ZqsimBoard::~ZqsimBoard() { Stop(); }

// False on timeout, error or end of file alike.
bool ZqsimBoard::ReadSome(int timeoutMs) {
  struct pollfd wanted {report_, POLLIN, 0};
  if (::poll(&wanted, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  ssize_t got = ::read(report_, buffer, sizeof buffer);
  if (got <= 0) return false;
  text_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool ZqsimBoard::WaitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
  }
  return true;
}

std::string ZqsimBoard::Stop() {
  if (pid_ <= 0) return text_;
  ::kill(pid_, SIGTERM);
  // Drained before waitpid, since a full pipe would block zqsim's last writes.
  while (ReadSome(10'000)) {
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Makes a second Stop, such as the destructor's, just return the text.
  pid_ = -1;
  ::close(report_);
  return text_;
}

}  // namespace zq::testing
