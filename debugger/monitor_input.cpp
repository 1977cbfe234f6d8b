#include "debugger/monitor_input.h"

#include <editline/readline.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/whole_file.h"

namespace zqdbg {
namespace {

// A commands file is text written by hand: as much as zqsim reads of any file.
constexpr size_t kCommandsLimit = size_t{16} << 20;

// libedit's callback interface hands over a whole line; it is taken from here.
struct PendingLine {
  bool ready = false;
  bool end = false;
  std::string text;
};
PendingLine* pending = nullptr;

void LineHandler(char* line) {
  if (pending == nullptr) return;
  pending->ready = true;
  pending->end = line == nullptr;
  if (line != nullptr) {
    pending->text = line;
    if (*line != '\0') add_history(line);
    std::free(line);
  }
}

}  // namespace

MonitorInput::MonitorInput(const std::string& path, int signalFd) : path_(path), signalFd_(signalFd) {}

MonitorInput::~MonitorInput() {
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

bool MonitorInput::Open(std::string& error) {
  if (path_.empty()) {
    file_ = stdin;
    terminal_ = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    // Unbuffered, so that the wait on the descriptor sees every line still to come.
    if (!terminal_) std::setvbuf(stdin, nullptr, _IONBF, 0);
    return true;
  }
  file_ = zq::OpenRegularFile(path_, error, kCommandsLimit);
  return file_ != nullptr;
}

// Sleeps until input or a signal comes; false on the signal (which it takes).
bool MonitorInput::WaitForInput() {
  if (signalFd_ < 0) return true;
  struct pollfd fds[2] = {{fileno(file_), POLLIN, 0}, {signalFd_, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return true;
  }
  if (fds[1].revents & POLLIN) {
    struct signalfd_siginfo info;
    if (read(signalFd_, &info, sizeof info) < 0) {
    }
    return false;
  }
  return true;
}

InputResult MonitorInput::Next(const char* prompt, std::string& line, std::FILE* echo) {
  if (terminal_) {
    PendingLine got;
    pending = &got;
    rl_callback_handler_install(prompt, LineHandler);
    while (!got.ready) {
      if (!WaitForInput()) {
        rl_callback_handler_remove();
        pending = nullptr;
        std::fputc('\n', stdout);
        return InputResult::Interrupted;
      }
      rl_callback_read_char();
    }
    rl_callback_handler_remove();
    pending = nullptr;
    if (got.end) return InputResult::End;
    line = got.text;
    return InputResult::Line;
  }
  // A pipe may keep us waiting: a Ctrl-C ends the wait. A file never does.
  if (file_ == stdin && !WaitForInput()) return InputResult::Interrupted;
  char buffer[1024];
  if (std::fgets(buffer, sizeof buffer, file_) == nullptr) return InputResult::End;
  line = buffer;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::fprintf(echo, "%s%s\n", prompt, line.c_str());
  return InputResult::Line;
}

}  // namespace zqdbg
