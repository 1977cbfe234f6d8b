/*
 * Runs romput as a child process and gathers what it prints, how it ends and the time it takes.
 * RunRomput prepares all strings, forks, hands over the answers, then reads until the output ends
 * or the deadline passes, and reaps the child last. The answers are written before any output is
 * read, so they should fit in a pipe's buffer. The other functions prepare folders and files for a
 * run and make its results comparable.
 */
#include "tests/loader/run_romput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zq::testing {
namespace {

// Microseconds from the monotonic clock, so setting the system time does not move a deadline.
int64_t Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

ScratchFolder::ScratchFolder() {
  // An array, not a literal, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/romput-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::Write(const std::string& name, const std::string& bytes) const {
  std::string path = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is complete when its
  // path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string FixtureBootImage() {
  std::string image(1, '\xFF');
  for (int value = 0; value < 256; ++value) image.push_back(static_cast<char>(value));
  return image;
}

std::string ReadFixture(const std::string& name) {
#ifdef LOADER_FIXTURES
  std::ifstream in(std::string(LOADER_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
#else
  (void)name;
  throw std::runtime_error("no fixtures");
#endif
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WithoutTimes(const std::string& output) {
  // The inner replacement goes first and turns ` in 0:03` into ` in T`; the outer one then takes
  // the times left at the end of a line.
  return std::regex_replace(std::regex_replace(output, std::regex(" in \\d+:\\d\\d"), " in T"),
                            std::regex("\\d+:\\d\\d\n"), "T\n");
}

std::string LoneRomput(const ScratchFolder& folder) {
  std::filesystem::create_directories(folder.Path() + "/bin");
  std::string path = folder.Path() + "/bin/romput";
  std::filesystem::copy_file(ROMPUT_PATH, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

RomputRun RunRomput(const std::string& folder, const std::string& answers,
                    const std::vector<std::string>& environment, int timeoutSeconds,
                    const std::vector<std::string>& arguments, const std::string& program) {
  // Everything the child needs is made before fork: the test target runs in a thread.
  std::vector<std::string> variables;
  // Inherited ROMPUT_ variables are dropped, so that settings of the calling shell cannot change a
  // result.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "ROMPUT_", 7) != 0) variables.emplace_back(*entry);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program.empty() ? ROMPUT_PATH : program;
  std::vector<std::string> words = arguments;
  std::vector<char*> argv{path.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int input[2], output[2];
  // Tests may call this from several threads at once. Without O_CLOEXEC another run's romput could
  // inherit these ends and hold them open, and the end of input or output would not be seen.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  RomputRun run;
  int64_t started = Now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a child that has gone without reading makes this write fail instead of
  // killing the tests.
  ssize_t written = ::write(input[1], answers.data(), answers.size());
  (void)written;
  ::close(input[1]);
  int64_t deadline = started + static_cast<int64_t>(timeoutSeconds) * 1000000;
  for (;;) {
    int64_t left = deadline - Now();
    if (left <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    struct pollfd wanted {output[0], POLLIN, 0};
    // The added millisecond keeps the last fraction from becoming a wait of 0 and a busy loop.
    int ready = ::poll(&wanted, 1, static_cast<int>(left / 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    run.Output.append(buffer, static_cast<size_t>(got));
  }
  ::close(output[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 gives the processor time of this child, not of all children so far.
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.WallMicros = Now() - started;
  run.CpuMicros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
                  usage.ru_stime.tv_usec;
  // Death by any signal gives -1, the kill at the deadline included.
  run.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace zq::testing
