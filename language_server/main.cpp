// zqls: the language server for zqtran sources, speaking the Language Server
// Protocol on standard input and output.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>

#include "common/file_names.h"
#include "common/version.h"
#include "language_server/message_reader.h"
#include "language_server/server.h"

namespace {

constexpr const char* kUsage = "usage: zqls [--stdio]\n";
constexpr const char* kHelp =
    "usage: zqls [--stdio]\n"
    "The language server for zqtran sources: an editor starts it and talks the\n"
    "Language Server Protocol (3.17) with it on standard input and output.\n"
    "It assembles the program of every file open in the editor with zqtran's own\n"
    "assembler and gives its errors, symbols, hover, completion, rename,\n"
    "formatting, addresses and cycles.\n"
    "\n"
    "Options:\n"
    "  --stdio       talk on standard input and output (the default)\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Settings (initializationOptions or workspace/didChangeConfiguration):\n"
    "  program       the main source of the workspace (else found by INCLUDE)\n"
    "  options       the command-line items X and NAME=EXPR, as \"X,COUNT=10\"\n"
    "  includeFolders  where include files are looked for, as zqtran -I\n"
    "\n"
    "Tables: CODES.ASC and OFFSETS.ASC beside the program, else ../share/zq4729.\n"
    "Manual: man zqls\n";

// A write to a pipe may take only part of the bytes, so the rest is offered again until all are
// out. An interrupted call is repeated; any other failure gives false.
bool WriteAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// With the replace handler, bytes that are not valid UTF-8 come out as the replacement character.
// The default handler would throw, and source text in another encoding can reach a message.
// Sending stops at the first failed write.
bool Send(const std::vector<nlohmann::json>& messages) {
  for (const nlohmann::json& m : messages)
    if (!WriteAll(zq::ls::FramedMessage(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))) return false;
  return true;
}

// Reads whatever bytes have arrived, hands them to the reader and answers each complete message
// before reading on. The result is the process's exit status: 1 when input ends or a write fails,
// else the status the server gives.
int Serve() {
  // A client that goes away must end the server, not kill it in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string programDirectory = zq::ProgramDirectory();
  zq::ls::Server server({programDirectory, zq::InstalledDataDirectory(programDirectory)});
  zq::ls::MessageReader reader;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of input and a negative value an error other than an interruption; both end
    // the loop.
    if (got <= 0) return 1;  // the client went away without exit
    reader.Feed(std::string_view(buffer, static_cast<size_t>(got)));
    // One read can bring several messages or only part of one, so the reader is emptied until it
    // asks for more. Stopping after one message would leave the others waiting for the next input.
    for (;;) {
      std::string body;
      std::string error;
      const zq::ls::ReadOutcome outcome = reader.Next(body, error);
      if (outcome == zq::ls::ReadOutcome::NeedMore) break;
      // A malformed message is answered with an error and the loop goes on, since the reader has
      // already dropped the bad part.
      const std::vector<nlohmann::json> out = outcome == zq::ls::ReadOutcome::Malformed
                                                  ? std::vector{zq::ls::Server::MalformedMessageError(error)}
                                                  : server.HandleText(body);
      // Replies go out before the exit state is looked at, so the answers to the last message are
      // not lost.
      if (!Send(out)) return 1;
      if (server.Exited()) return server.ExitStatus();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The values start at 1 because getopt_long returns 0 for special cases, and they stay clear of
  // the letter codes such as 'h'.
  enum { kOptionHelp = 1, kOptionVersion, kOptionStdio };
  static const struct option options[] = {{"help", no_argument, nullptr, kOptionHelp},
                                          {"version", no_argument, nullptr, kOptionVersion},
                                          {"stdio", no_argument, nullptr, kOptionStdio},
                                          {nullptr, 0, nullptr, 0}};
  // Turns off getopt's own messages; the loop below prints one with the usage line instead.
  opterr = 0;
  bool help = false;
  bool version = false;
  for (int c; (c = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
    if (c == kOptionHelp || c == 'h') help = true;
    else if (c == kOptionVersion) version = true;
    else if (c != kOptionStdio) {
      std::cerr << "zqls: unknown option " << argv[optind - 1] << '\n' << kUsage;
      return 2;
    }
  }
  if (optind < argc) {
    std::cerr << "zqls: unexpected argument " << argv[optind] << '\n' << kUsage;
    return 2;
  }
  // Help wins when both options are given.
  if (help || version) {
    std::cout << (help ? kHelp : zq::VersionLine("zqls") + "\n");
    // The flush comes before the test, so that a failed write, to a full disk for example, shows
    // in the exit status.
    std::cout.flush();
    return std::cout ? 0 : 2;
  }
  return Serve();
}
