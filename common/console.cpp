/*
 * Buffers screen text and sends it to a descriptor or a capture string, as ANSI sequences or as
 * plain lines, and undoes terminal and file changes when a signal ends the process. Console
 * methods append through Emit, and Flush empties the buffer; in plain form linePending_ carries
 * from call to call whether a line is still open. RawKeyboard saves a terminal's settings in a
 * process-wide table before changing them and puts them back from there. The signal handler reads
 * that table and the list of files to delete, so entries must be made before the state they guard
 * can be interrupted.
 */
#include "common/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>

namespace zq {
namespace {

// The buffer is sent whole once it reaches this size, so it can pass it: 4000 bytes held plus 200
// new ones go out as 4200.
constexpr size_t kFlushThreshold = 4096;

// The one piece of process-wide state: a signal handler can reach nothing
// else, and an interrupted program must not leave a terminal in raw mode.
struct SavedTerminal {
  // volatile sig_atomic_t is the type the language lets a handler share with the code it
  // interrupts; the other fields count only while this is nonzero.
  volatile sig_atomic_t used = 0;
  int fd = -1;
  struct termios settings {};
};
// The keyboard and every port of romput's sessions at once.
constexpr size_t kSavedTerminalCapacity = 40;
std::array<SavedTerminal, kSavedTerminalCapacity> gSavedTerminals;
volatile sig_atomic_t gHandlersInstalled = 0;
std::mutex gSavedTerminalsMutex;

// Output files that an interruption would leave cut short. The texts are kept in
// fixed buffers: the handler may not allocate. A longer path could not have been
// created anyway.
struct FileToRemove {
  volatile sig_atomic_t used = 0;
  std::array<char, 4097> path{};
  std::array<char, 4200> note{};
};
constexpr size_t kFilesToRemoveCapacity = 2;
std::array<FileToRemove, kFilesToRemoveCapacity> gFilesToRemove;

// The result is dropped because the process is about to end, but it has to be stored first: some C
// libraries make the compiler warn about an unused result of write.
void WriteRaw(const char* text, size_t length) {
  ssize_t ignored = ::write(STDOUT_FILENO, text, length);
  (void)ignored;
}

// Takes no lock, since the interrupted thread may hold gSavedTerminalsMutex and would never
// release it. After the cleanup it restores the default action and raises the signal again, so
// that the parent process sees a death by that signal and not a normal exit.
void RestoreAllAndDie(int signal) {
  for (SavedTerminal& saved : gSavedTerminals) {
    if (saved.used) ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
  }
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  if (terminal) {
    // Resets the colours, shows the cursor and moves to a new line, so that the shell prompt does
    // not inherit the screen's state.
    static const char kReset[] = "\x1b[0m\x1b[?25h\r\n";
    WriteRaw(kReset, sizeof kReset - 1);
  }
  for (FileToRemove& file : gFilesToRemove) {
    // The note is written only when unlink succeeded, so a file that was never created is not
    // reported as deleted.
    if (!file.used || ::unlink(file.path.data()) != 0) continue;
    size_t length = 0;
    while (file.note[length] != '\0') ++length;
    WriteRaw(file.note.data(), length);
    WriteRaw(terminal ? "\r\n" : "\n", terminal ? 2 : 1);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallHandlers() {
  // Installation happens once per process; the check for ignored signals below therefore sees the
  // dispositions at the first call.
  if (gHandlersInstalled) return;
  gHandlersInstalled = 1;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A signal ignored from the start (nohup, a background job) stays ignored.
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RestoreAllAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// write may accept only part of the bytes, so the rest is offered again: if 1000 of 4096 are
// taken, the next round starts at byte 1000. A call interrupted by a signal is repeated; a result
// of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

Console::Console(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

Console::Console(std::string* capture, bool terminal) : capture_(capture), terminal_(terminal) {}

Console Console::ForStandardOutput() { return Console(STDOUT_FILENO, ::isatty(STDOUT_FILENO) != 0); }

// A failure here goes unnoticed; a caller who needs to know whether the output arrived calls Flush
// first.
Console::~Console() { Flush(); }

void Console::Emit(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushThreshold) Flush();
}

void Console::ClearScreen() {
  if (terminal_) {
    Emit("\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25h");
  } else if (linePending_) {
    Emit("\n");
    linePending_ = false;
  }
}

void Console::MoveTo(int row, int column) {
  if (terminal_) {
    // Two int values of at most 11 characters with the 4 fixed ones make 26, so 32 bytes hold any
    // position and the length is never cut.
    char sequence[32];
    int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
    Emit(std::string_view(sequence, static_cast<size_t>(length)));
  } else if (linePending_) {
    Emit("\n");
    linePending_ = false;
  }
}

void Console::Write(std::string_view text) {
  // An empty text must not mark a line as pending, or the next move would put out a blank line in
  // plain form.
  if (text.empty()) return;
  Emit(text);
  linePending_ = true;
}

void Console::ClearToEndOfLine() {
  if (terminal_) Emit("\x1b[K");
}

void Console::EndLine() {
  Emit(terminal_ ? "\r\n" : "\n");
  linePending_ = false;
}

bool Console::Flush() {
  if (buffer_.empty()) return true;
  bool ok = true;
  if (capture_ != nullptr) {
    capture_->append(buffer_);
  } else if (fd_ >= 0) {
    ok = WriteAll(fd_, buffer_);
  }
  // Cleared after a failure too, so the same bytes are not sent again by a later call or the
  // destructor.
  buffer_.clear();
  return ok;
}

void RememberTerminalSettings(int fd, const struct termios& saved) {
  // Ports are opened from several threads; the handler itself only reads.
  std::lock_guard<std::mutex> lock(gSavedTerminalsMutex);
  InstallHandlers();
  for (SavedTerminal& slot : gSavedTerminals) {
    // Drops an earlier entry for the same descriptor, so that each descriptor has at most one slot
    // and one set of settings to go back to.
    if (slot.used && slot.fd == fd) slot.used = 0;
  }
  for (SavedTerminal& slot : gSavedTerminals) {
    if (!slot.used) {
      slot.fd = fd;
      slot.settings = saved;
      // The handler may look at the slot as soon as it is marked used.
      std::atomic_signal_fence(std::memory_order_release);
      slot.used = 1;
      return;
    }
  }
}

void RemoveFileOnInterrupt(const std::string& path, const std::string& note) {
  InstallHandlers();
  for (FileToRemove& slot : gFilesToRemove) {
    // Both texts need room for their terminator: a path fits up to 4096 characters and a note up
    // to 4199.
    if (slot.used || path.size() >= slot.path.size() || note.size() >= slot.note.size()) continue;
    path.copy(slot.path.data(), path.size());
    slot.path[path.size()] = '\0';
    note.copy(slot.note.data(), note.size());
    slot.note[note.size()] = '\0';
    slot.used = 1;
    return;
  }
}

void ForgetFilesOnInterrupt() {
  for (FileToRemove& slot : gFilesToRemove) slot.used = 0;
}

void RestoreTerminalSettings(int fd) {
  std::lock_guard<std::mutex> lock(gSavedTerminalsMutex);
  for (SavedTerminal& slot : gSavedTerminals) {
    if (slot.used && slot.fd == fd) {
      ::tcsetattr(fd, TCSANOW, &slot.settings);
      // Freed only after the settings are back: a signal between the two steps merely restores
      // them twice.
      slot.used = 0;
    }
  }
}

RawKeyboard::RawKeyboard(int fd) : fd_(fd) {
  struct termios saved {};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved) != 0) return;
  // Saved before the change below, so that an interruption between the two finds the settings to
  // restore.
  RememberTerminalSettings(fd, saved);
  struct termios raw = saved;
  // ISIG is left set, so Ctrl-C still raises its signal and reaches the handler.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Without ICRNL the Enter key arrives as a carriage return; without IXON, Ctrl-S and Ctrl-Q
  // arrive as keys instead of stopping and starting output.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  // A read waits for one byte, without a time limit, and returns as soon as it has it.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  active_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
}

RawKeyboard::~RawKeyboard() {
  if (active_) RestoreTerminalSettings(fd_);
}

}  // namespace zq
