/*
 * Runs a program in a child process and collects its output and the way it ended. RunProgram gives
 * it a prepared input and reads a pipe until the end or a deadline; TerminalRun puts it on a
 * pseudo-terminal, where a test waits for text, types keys and then calls Finish. Both build a
 * ChildPlan before fork, and the child goes from wiring its descriptors straight to Execute.
 * Scratch supplies the temporary folders, including the one for a program copy, and removes them
 * when it is destroyed.
 */
#include "tests/hardening/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace zq::hardening {
namespace {

constexpr uid_t kNobody = 65534;

// The monotonic clock keeps deadlines right when the system time is changed during a run.
int64_t NowMillis() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace fs = std::filesystem;

// Run as nobody, the program must be reachable by nobody, wherever the checkout
// lies (a home folder of mode 700 is not): it runs from a copy in a folder open
// to every user, with the data files that lie beside it (the assembler's tables).
std::unique_ptr<Scratch> CopyForEveryone(const std::string& program) {
  auto copy = std::make_unique<Scratch>();
  const fs::path original(program);
  // The path must have a folder part, because the files beside the program are found through its
  // parent.
  for (const auto& entry : fs::directory_iterator(original.parent_path())) {
    const bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    // Other executables are left out; only the program itself and plain data files are copied.
    if (entry.is_regular_file() && (!executable || entry.path() == original))
      fs::copy_file(entry.path(), copy->File(entry.path().filename()));
  }
  fs::permissions(copy->File(original.filename()), fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
  return copy;
}

// Everything the child needs is made before fork: tests run line targets in threads,
// so that the child may only make system calls until it executes the program.
struct ChildPlan {
  std::vector<std::string> Words;
  std::vector<char*> Argv;
  std::vector<std::string> Variables;
  std::vector<char*> Envp;
  std::string Folder;
  int64_t FileSizeLimit = -1;
  bool AsNobody = false;

  // Owns the folder the program runs from, so it has to live until the child has ended.
  std::unique_ptr<Scratch> ProgramCopy;

  explicit ChildPlan(const Launch& launch) : Folder(launch.Folder), FileSizeLimit(launch.FileSizeLimit) {
    // Only root can change to another user; otherwise the program runs as the user of the tests.
    AsNobody = launch.AsNobody && ::geteuid() == 0;
    if (AsNobody) ProgramCopy = CopyForEveryone(launch.Program);
    Words.push_back(AsNobody ? ProgramCopy->File(fs::path(launch.Program).filename()) : launch.Program);
    Words.insert(Words.end(), launch.Arguments.begin(), launch.Arguments.end());
    // Pointers are taken only once Words is complete: a later push_back could move the strings and
    // leave Argv pointing at freed memory. Variables and Envp follow the same order.
    for (std::string& word : Words) Argv.push_back(word.data());
    Argv.push_back(nullptr);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // ROMPUT_ settings of the test runner would change the results, so only those of the launch
      // are passed on.
      if (std::strncmp(*entry, "ROMPUT_", 7) != 0) Variables.emplace_back(*entry);
    }
    Variables.insert(Variables.end(), launch.Environment.begin(), launch.Environment.end());
    for (std::string& variable : Variables) Envp.push_back(variable.data());
    Envp.push_back(nullptr);
  }

  // Runs in the child only and does not return: it becomes the program, or ends with 126 when the
  // folder or user cannot be set and 127 when the program cannot be executed. _exit skips the exit
  // handlers and the buffered output inherited from the parent.
  [[noreturn]] void Execute() {
    // A test runner may ignore or block signals; the program starts as from a shell.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across execve, so without this a runner that ignores SIGINT
    // would make Ctrl-C useless.
    for (int signal : {SIGINT, SIGPIPE, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, SIG_DFL);
    if (FileSizeLimit >= 0) {
      // The write past the limit fails with EFBIG, as on a full disk, instead of ending the program.
      ::signal(SIGXFSZ, SIG_IGN);
      // With a limit of 100, a file can grow to 100 bytes and no further. The limit applies to
      // regular files, so output through the pipe or terminal is not cut.
      struct rlimit limit {static_cast<rlim_t>(FileSizeLimit), static_cast<rlim_t>(FileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!Folder.empty() && ::chdir(Folder.c_str()) != 0) ::_exit(126);
    // The user goes last: once it is nobody, the process may no longer change its groups.
    if (AsNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
    ::execve(Argv[0], Argv.data(), Envp.data());
    ::_exit(127);
  }
};

// Sets only the field that applies; the other keeps its initial value.
void Decode(int status, Outcome& outcome) {
  if (WIFEXITED(status)) outcome.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.Signal = WTERMSIG(status);
}

// A file, not a pipe, so that long input cannot block the parent before it starts reading the
// output. Its name is removed at once, and the data goes with the last descriptor. The caller
// closes the one returned.
int InputFile(const std::string& input) {
  char pattern[] = "/tmp/zq-hardening-input-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(pattern);
  for (size_t done = 0; done < input.size();) {
    ssize_t written = ::write(fd, input.data() + done, input.size() - done);
    if (written <= 0) throw std::runtime_error("cannot write the input file");
    done += static_cast<size_t>(written);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

Scratch::Scratch() {
  char pattern[] = "/tmp/zq-hardening-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Open to every user: some cases run the program as nobody.
  ::chmod(path_.c_str(), 0777);
}

Scratch::~Scratch() {
  // A destructor must not throw, so a folder that cannot be removed is left without an error.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Scratch::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(File(name), std::ios::binary) << bytes;
  return File(name);
}

std::string Scratch::Read(const std::string& name) const {
  // A missing file reads as an empty string, just like an empty one.
  std::ifstream in(File(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Scratch::Exists(const std::string& name) const {
  // lstat does not follow links, so a link to nothing counts as existing.
  struct stat info {};
  return ::lstat(File(name).c_str(), &info) == 0;
}

std::vector<std::string> Scratch::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting lets lists taken before and after a run be compared.
  std::sort(names.begin(), names.end());
  return names;
}

Outcome RunProgram(const Launch& launch) {
  ChildPlan plan(launch);
  int input = InputFile(launch.Input);
  int output[2];
  // The copies made by dup2 lose the close-on-exec flag, while the originals close when the
  // program starts.
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input, STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    plan.Execute();
  }
  ::close(input);
  ::close(output[1]);
  // The parent has closed its write end by now; if it kept it, the read below would never see the
  // end of the output.
  Outcome outcome;
  // One deadline for the whole run, so a program that keeps printing cannot extend it.
  int64_t deadline = NowMillis() + launch.TimeoutSeconds * 1000LL;
  for (;;) {
    int64_t left = deadline - NowMillis();
    if (left <= 0) {
      outcome.TimedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    struct pollfd wanted {output[0], POLLIN, 0};
    int ready = ::poll(&wanted, 1, static_cast<int>(left));
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(output[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    outcome.Output.append(buffer, static_cast<size_t>(got));
  }
  ::close(output[0]);
  // After a timeout this collects the killed child, so Signal is SIGKILL as well as TimedOut being
  // true.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Decode(status, outcome);
  return outcome;
}

TerminalRun::TerminalRun(const Launch& launch) {
  ChildPlan plan(launch);
  // The copy stays until the program has ended.
  programCopy_ = std::move(plan.ProgramCopy);
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  std::string slavePath = ::ptsname(master_);
  // Held by the test as well, so that the settings can still be read after the program ended.
  slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("no pty slave");
  struct termios cooked {};
  ::tcgetattr(slave_, &cooked);
  // Fixed settings make the runs independent of the system's defaults. ICRNL turns the typed \r
  // into the newline that ends a line, and ISIG makes Ctrl-C a signal.
  cooked.c_iflag = ICRNL | IXON | IUTF8;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  cfsetispeed(&cooked, B38400);
  cfsetospeed(&cooked, B38400);
  ::tcsetattr(slave_, TCSANOW, &cooked);
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  ::ioctl(slave_, TIOCSWINSZ, &size);
  ::tcgetattr(slave_, &before_);
  child_ = ::fork();
  if (child_ == 0) {
    // A session of its own with the terminal as its controlling terminal, so that
    // Ctrl-C typed on it reaches the program as SIGINT.
    ::setsid();
    int terminal = ::open(slavePath.c_str(), O_RDWR);
    if (terminal < 0) ::_exit(126);
    ::ioctl(terminal, TIOCSCTTY, 0);
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    plan.Execute();
  }
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

TerminalRun::~TerminalRun() {
  // After Finish the process number may belong to another process, so only a child not yet waited
  // for is killed.
  if (child_ > 0 && !ended_) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

// True only when output was added; a timeout and a failed read both give false.
bool TerminalRun::Collect(int timeoutMs) {
  struct pollfd wanted {master_, POLLIN, 0};
  if (::poll(&wanted, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got <= 0) return false;
  output_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool TerminalRun::WaitFor(std::string_view text, int timeoutMs) {
  int64_t deadline = NowMillis() + timeoutMs;
  // Searches everything since the start, so a prompt already seen matches at once.
  while (output_.find(text) == std::string::npos) {
    int64_t left = deadline - NowMillis();
    if (left <= 0) return false;
    Collect(static_cast<int>(std::min<int64_t>(left, 50)));
  }
  return true;
}

void TerminalRun::Type(std::string_view keys) {
  for (char key : keys) {
    while (::write(master_, &key, 1) < 0 && errno == EINTR) {
    }
  }
}

Outcome TerminalRun::Finish(int timeoutSeconds) {
  Outcome outcome;
  int64_t deadline = NowMillis() + timeoutSeconds * 1000LL;
  while (!ended_) {
    pid_t done = ::waitpid(child_, &status_, WNOHANG);
    if (done == child_) {
      ended_ = true;
      break;
    }
    if (NowMillis() >= deadline) {
      outcome.TimedOut = true;
      ::kill(child_, SIGKILL);
      ::waitpid(child_, &status_, 0);
      ended_ = true;
      break;
    }
    // Reading goes on during the wait, or a program with much to print would block on a full
    // terminal buffer and never end.
    Collect(20);
  }
  // Takes what the program wrote just before it ended.
  while (Collect(0)) {
  }
  Decode(status_, outcome);
  outcome.Output = output_;
  return outcome;
}

bool TerminalRun::SettingsRestored() const {
  struct termios now {};
  if (::tcgetattr(slave_, &now) != 0) return false;
  return SameSettings(before_, now);
}

bool SameSettings(const struct termios& a, const struct termios& b) {
  // Compared by field, because the bytes of the whole struct may include padding.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

std::string FixtureBootImage() {
  // The start byte and then each value from 0 to 255 once: 1 + 256 = 257 bytes, which is
  // kBootImageBytes.
  std::string image(1, '\xFF');
  for (int value = 0; value < 256; ++value) image.push_back(static_cast<char>(value));
  return image;
}

}  // namespace zq::hardening
