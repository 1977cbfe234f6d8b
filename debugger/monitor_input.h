#pragma once
// Where the monitor's commands come from: a terminal (line editing and
// history through libedit), a file (--commands), or standard input in a pipe.
// A signal on `signalFd` (Ctrl-C) while a command is awaited ends the input.
#include <cstdio>
#include <string>

namespace zqdbg {

enum class InputResult { Line, End, Interrupted };

class MonitorInput {
 public:
  /// Commands from `path`, or from standard input when it is empty.
  MonitorInput(const std::string& path, int signalFd);
  ~MonitorInput();
  MonitorInput(const MonitorInput&) = delete;
  MonitorInput& operator=(const MonitorInput&) = delete;
  /// False with `error` when the commands file cannot be opened.
  bool Open(std::string& error);
  /// The next command; a file's and a pipe's commands are echoed after the prompt.
  InputResult Next(const char* prompt, std::string& line, std::FILE* echo);
  bool Terminal() const { return terminal_; }

 private:
  bool WaitForInput();
  std::string path_;
  int signalFd_;
  std::FILE* file_ = nullptr;
  bool terminal_ = false;
};

}  // namespace zqdbg
