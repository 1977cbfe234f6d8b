/*
 * Lets an editor drive the simulated program over the Debug Adapter Protocol. A reader thread
 * turns the stream into messages and puts them in the inbox; the session thread takes them one by
 * one, hands each to its handler and writes answers and events to the outbox. A handler that runs
 * the program blocks until it stops, so the reader also tells the session of arrivals, which can
 * make the debugger pause. The run state shared by the two threads is guarded by runMutex_.
 * Breakpoints need a launched program, and nothing runs before configurationDone.
 */
#include "debugger/adapter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "chip/memory_map.h"
#include "chip/opcodes.h"
#include "common/hex_text.h"
#include "debugger/dap_messages.h"
#include "debugger/debugger.h"
#include "debugger/source_text.h"
#include "disassembler/registers.h"
#include "disassembler/symbol_file.h"

namespace zqdbg {
namespace {

using nlohmann::json;

// The program is shown as a single thread. The threads answer and the stopped events must carry
// the same id, or the editor cannot match a stop to a thread.
constexpr int kThreadId = 1;
// Variables references: fixed handles, the same at every stop.
constexpr int kRegistersScope = 1, kFlagsOfCcr = 2, kChipRegistersScope = 3, kProgramScope = 4;
// A program variable longer than this shows as a row of bytes below its name.
constexpr int kVariableBytesShown = 64;
// The offsets that come from zqdis::RegisterNames and zqdis::RegisterAddress are added to this to
// get an address in the memory map.
constexpr uint16_t kChipRegisterBase = 0x1000;
// The first address past the RAM: a label at $00FF counts as a program variable, one at $0100 does
// not. It also closes the last variable, whose length runs up to here.
constexpr uint16_t kRamEnd = 0x0100;
// A pause not yet taken by the run is asked for again this often.
constexpr int kPauseRepeatMs = 20;
// The letter at index b belongs to the CCR mask 0x80 >> b, so S at 0 is 0x80 and Z at 5 is 0x04.
// The register list, the flag list and PutRegister all rely on this order.
constexpr const char* kFlagNames = "SXHINZVC";

// The value is cut to 16 bits first, so callers can pass int expressions such as a high byte
// shifted and joined with a low one.
std::string Hex(unsigned value, int digits) { return std::string("$").append(zq::HexText(static_cast<uint16_t>(value), digits)); }
// ParseReference reads this form back. The editor gets it as a memory or instruction reference and
// returns it unchanged in later requests.
std::string Reference(uint16_t address) { return "0x" + zq::HexText(address, 4); }

// --- The stream ---------------------------------------------------------

struct Incoming {
  // The kind decides which other fields count: message goes with Message, error with Malformed and
  // Broken, and signal with Broken alone.
  ReadResult kind = ReadResult::Message;
  json message;
  std::string error;
  bool signal = false;  // Broken by SIGINT, SIGTERM or SIGHUP
};

// What the reader thread has read and the session not yet served.
class Inbox {
 public:
  // Called by the reader thread. The lock is given up before the notification so that the woken
  // session does not at once block on the mutex.
  void Push(Incoming in) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(in));
    }
    ready_.notify_one();
  }
  // Blocks the session thread until there is something to serve. Items leave in the order they
  // came, which keeps the answers in the order of the requests.
  Incoming Pop() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait and after each wake-up, so an item pushed
    // earlier is not missed and a spurious wake-up does not pop from an empty queue.
    ready_.wait(lock, [&] { return !queue_.empty(); });
    Incoming in = std::move(queue_.front());
    queue_.pop_front();
    return in;
  }
  // Just a snapshot: the reader may push right after it. Serve therefore also asks Waiting()
  // before it lets a stopped program go on.
  bool Empty() {
    std::lock_guard lock(mutex_);
    return queue_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Incoming> queue_;
};

// The answers and events, written whole; a failed write is a broken stream.
class Outbox {
 public:
  explicit Outbox(int fd) : fd_(fd) {}
  // Takes the message by value because it adds the sequence number itself. Numbering and writing
  // happen under one lock, so the numbers rise in the order in which the messages stand in the
  // stream. Once a write has failed, later messages are dropped without an error and the session
  // learns of it through Broken().
  void Send(json message) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    message["seq"] = ++seq_;
    const std::string framed = FrameMessage(message);
    // One call may take only part of the message, so the loop goes on from `done`. Giving up
    // halfway would leave the peer with a header that promises more bytes than follow.
    for (size_t done = 0; done < framed.size();) {
      // MSG_NOSIGNAL turns a closed peer into an error return; without it the SIGPIPE could end
      // the process before the run's files are saved.
      const ssize_t n = ::send(fd_, framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
      // The descriptor may be a pipe or a file, as when the adapter talks over standard output.
      // send() refuses those with ENOTSOCK, and the same bytes then go out through write().
      if (n < 0 && errno == ENOTSOCK) {
        const ssize_t w = ::write(fd_, framed.data() + done, framed.size() - done);
        if (w > 0) {
          done += static_cast<size_t>(w);
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        broken_ = true;
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken_ = true;
        return;
      }
      done += static_cast<size_t>(n);
    }
  }
  bool Broken() {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  std::mutex mutex_;
  int fd_;
  int64_t seq_ = 0;
  bool broken_ = false;
};

// --- Helpers on the protocol's values ------------------------------------

std::string Base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Three bytes become four digits of six bits; missing bytes count as zero and their digits
  // become '='. The single byte 0x01 gives n = 0x010000, whose digits are 0, 16, and two pads:
  // "AQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    text += kDigits[n >> 18 & 63];
    text += kDigits[n >> 12 & 63];
    text += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return text;
}

// Appends the decoded bytes to `bytes`. The first '=' ends the text, and a character outside the
// alphabet, a line end included, makes the whole text invalid; bytes decoded before it are then
// still in the vector, so a caller must not use them after false.
bool FromBase64(const std::string& text, std::vector<uint8_t>& bytes) {
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
          : c == '+' ? 62 : c == '/' ? 63 : c == '=' ? -2 : -1;
    if (v == -2) break;
    if (v < 0) return false;
    bits = bits << 6 | static_cast<uint32_t>(v);
    // `count` is the number of bits not yet given out and falls below 8 after each digit. For
    // "AQ==" it goes 6, 12: one byte leaves and 4 bits remain, which are padding and are dropped
    // at the end. Older bits shifted out of `bits` no longer matter.
    if ((count += 6) >= 8) {
      count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return true;
}

// "0xB600", "$B600" or "46592" (a memory or instruction reference).
bool ParseReference(const std::string& text, uint16_t& value) {
  // Leaves `value` untouched when the text is refused. The prefix chooses base 16; without one the
  // digits are decimal, so "10" is ten and "0x10" is sixteen.
  uint32_t v = 0;
  std::string digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits = digits.substr(2), base = 16;
  else if (digits.starts_with("$")) digits = digits.substr(1), base = 16;
  // Five digits are enough for 65535 and keep the 32-bit sum from overflowing before the range
  // test: even 0xFFFFF fits, and is then refused as larger than 0xFFFF.
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    const int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  if (v > 0xFFFF) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

// A hit condition as the editor sends it: a count, or ">= N", "== N".
bool ParseHitCondition(std::string text, uint64_t& count) {
  // Blanks go first, so ">= 3" becomes ">=3" and then "3". Both operators give the same count;
  // other operators leave a character that is no digit and are refused.
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  if (text.starts_with(">=") || text.starts_with("==")) text = text.substr(2);
  // At most 18 digits are let through, since any such number fits in 64 bits. std::stoull would
  // throw on a larger one, and on an empty text.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  count = std::stoull(text);
  return true;
}

// Thrown by the argument readers and by Running, and turned by Handle into a refusal that begins
// with the request's name. Handlers can thus read their arguments without an error path for each.
struct ArgumentError {
  std::string text;
};

// A request without arguments gets a shared empty object, which lives on after the call because it
// is static. Otherwise the reference points into `request` and is good only as long as that is.
const json& Arguments(const json& request) {
  static const json kNone = json::object();
  const auto it = request.find("arguments");
  if (it == request.end()) return kNone;
  if (!it->is_object()) throw ArgumentError{"arguments must be an object"};
  return *it;
}

// An absent value and a JSON null both give the fallback. A value of another type is an error for
// the editor to see and not a silent default.
template <typename T>
T Optional(const json& args, const char* name, T fallback) {
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    throw ArgumentError{std::string(name) + " has the wrong type"};
  }
}

template <typename T>
T Required(const json& args, const char* name) {
  // Tested before the conversion so that the editor is told the argument is missing rather than
  // given a default it did not ask for.
  if (!args.contains(name)) throw ArgumentError{std::string(name) + " is missing"};
  return Optional<T>(args, name, T{});
}

// --- The session -----------------------------------------------------------

class Session : public ProgramOutput {
 public:
  Session(Launcher& launcher, Inbox& inbox, Outbox& out) : launcher_(launcher), inbox_(inbox), out_(out) {}

  int Serve();

  // The reader thread, for a request that arrives while the program runs.
  // A pause may come just before a run begins, when the debugger would not
  // yet take it: it is wanted until the run has stopped, and asked for again
  // (RepeatPause) until then.
  void Arrived(const json& message) {
    // Runs on the reader thread before the message is put in the inbox. The lock spans the
    // counting and the test of running_, so a run that is just starting either sees the message as
    // waiting or is already marked as running and gets the pause.
    std::lock_guard lock(runMutex_);
    ++arrived_;
    const std::string command = message.value("command", "");
    if (command == "pause" || command == "disconnect" || command == "terminate") {
      // Both flags are set even when nothing runs. Go copies pauseWanted_ into the next run, so a
      // pause that comes a moment too early is kept; userPause_ tells Go that the stop must be
      // reported and not resumed.
      pauseWanted_ = userPause_ = true;
      if (running_ && debugger_ != nullptr) debugger_->Pause();
    } else if (running_ && continuing_ && debugger_ != nullptr) {
      // Served at once: the run stops for it and goes on afterwards.
      debugger_->Pause();
    }
  }
  // The reader thread, when the stream has ended or a signal came: the run stops.
  void Interrupted() {
    // The same marks as for a pause request. A run that has not begun yet then does not begin, and
    // the session gets back to the inbox, where the broken stream is waiting.
    std::lock_guard lock(runMutex_);
    pauseWanted_ = userPause_ = true;
    if (running_ && debugger_ != nullptr) debugger_->Pause();
  }
  bool Waiting() {
    std::lock_guard lock(runMutex_);
    return RequestWaiting();
  }
  // Asked by the reader before it waits, to choose between a short time-out and none. As the
  // reader itself handles arrivals, it comes by here after each one, and no wake-up from the
  // session is needed.
  bool PauseOutstanding() {
    std::lock_guard lock(runMutex_);
    return StopWanted();
  }
  void RepeatPause() {
    std::lock_guard lock(runMutex_);
    // The wish is tested again under the lock, because the run may have stopped since the reader's
    // time-out was chosen; the debugger is then left alone.
    if (StopWanted() && debugger_ != nullptr) debugger_->Pause();
  }

  // Output of the program is gathered so that a program sending single characters does not cause
  // an event for each. It leaves at a line end or at 256 characters; Go and EndRun flush the rest,
  // so that it appears before the stop is reported.
  void Sent(std::string_view text) override {
    pendingOutput_.append(text);
    if (pendingOutput_.size() >= 256 || text.find('\n') != std::string_view::npos) FlushOutput();
  }

 private:
  using Handler = void (Session::*)(const json& request, const json& args);
  // Ties a request's name in the protocol to the member function that serves it; Handle searches
  // its table of these.
  struct Command {
    const char* name;
    Handler handle;
  };

  // --- Answers ---
  void Reply(const json& request, json body = json::object()) {
    // A handler that runs the program must call this before Go: Go returns only after a stop, and
    // the editor would otherwise wait for its answer all that time.
    out_.Send({{"type", "response"}, {"request_seq", request.value("seq", 0)}, {"success", true},
               {"command", request.value("command", "")}, {"body", std::move(body)}});
  }
  void Refuse(const json& request, const std::string& message) {
    // A refused message may be anything at all, even no object, so each field is tested before it
    // is copied. Unusable fields become "" and 0, which is also what a malformed message gets.
    json command = request.is_object() && request.contains("command") && request["command"].is_string() ? request["command"] : json("");
    const json seq = request.is_object() && request.contains("seq") && request["seq"].is_number_integer() ? request["seq"] : json(0);
    out_.Send({{"type", "response"}, {"request_seq", seq}, {"success", false}, {"command", command},
               {"message", message}, {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}}}});
  }
  void Event(const char* name, json body = json::object()) {
    out_.Send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
  }
  void Output(const std::string& category, const std::string& text) { Event("output", {{"category", category}, {"output", text}}); }
  void FlushOutput() {
    // An empty text makes no event, so flushing at each stop costs nothing when the program has
    // sent nothing.
    if (pendingOutput_.empty()) return;
    Output("stdout", pendingOutput_);
    pendingOutput_.clear();
  }

  void Handle(const json& message);
  Debugger& Running(const json& request);
  int Line(uint32_t line) const { return static_cast<int>(line) - (linesStartAt1_ ? 0 : 1); }
  uint32_t LineFromClient(int line) const { return static_cast<uint32_t>(line + (linesStartAt1_ ? 0 : 1)); }

  // --- Requests ---
  void Initialize(const json& request, const json& args);
  void Launch(const json& request, const json& args);
  void ConfigurationDone(const json& request, const json& args);
  void Threads(const json& request, const json& args);
  void Disconnect(const json& request, const json& args);
  void Terminate(const json& request, const json& args);
  void Restart(const json& request, const json& args);
  void SetBreakpoints(const json& request, const json& args);
  void SetFunctionBreakpoints(const json& request, const json& args);
  void SetInstructionBreakpoints(const json& request, const json& args);
  void SetExceptionBreakpoints(const json& request, const json& args);
  void DataBreakpointInfo(const json& request, const json& args);
  void SetDataBreakpoints(const json& request, const json& args);
  void Continue(const json& request, const json& args);
  void Next(const json& request, const json& args);
  void StepIn(const json& request, const json& args);
  void StepOut(const json& request, const json& args);
  void StepBack(const json& request, const json& args);
  void ReverseContinue(const json& request, const json& args);
  void Pause(const json& request, const json& args);
  void StackTrace(const json& request, const json& args);
  void Scopes(const json& request, const json& args);
  void Variables(const json& request, const json& args);
  void SetVariable(const json& request, const json& args);
  void Evaluate(const json& request, const json& args);
  std::string ValueText(std::string expression, const std::string& context, uint16_t& address, std::string& error);
  void ReadMemory(const json& request, const json& args);
  void WriteMemory(const json& request, const json& args);
  void Disassemble(const json& request, const json& args);
  void LoadedSources(const json& request, const json& args);
  void SourceRequest(const json& request, const json& args);

  // --- Running ---
  enum class Motion { Entry, Continue, Next, NextInstruction, StepIn, StepInstruction, StepOut, Back, BackInstruction, ReverseContinue };
  bool StartProgram(const json& launchArgs, std::string& error);
  void Go(Motion motion);
  StopInfo Move(Motion motion);
  void ReportStop(const StopInfo& stop, size_t faultsBefore);
  void EndRun(RunEnd end);
  // How the run ends when the editor ends it: as it ended by itself, else stopped where it stands.
  RunEnd RunEndNow() const { return debugger_ != nullptr && debugger_->Over() ? debugger_->LastEnd() : RunEnd::Stopped; }
  bool LogBreakpoint(const StopInfo& stop);

  // --- Breakpoints ---
  json SetOne(uint16_t address, const json& spec, const std::string& place);
  // Reads and checks the condition and hit count that line, function and instruction breakpoints
  // have in common. False comes with a text for the answer; the breakpoint is then not set.
  bool Conditions(const json& spec, std::string& condition, uint64_t& hitCount, std::string& error);
  void DeleteItems(std::vector<int>& numbers);
  void ReplayBreakpoints();

  // --- Variables ---
  json RegisterVariables();
  json FlagVariables();
  json ChipRegisterVariables(bool hex);
  json ProgramVariables(bool hex);
  json Variable(const std::string& name, const std::string& value, uint16_t address, int reference = 0);
  std::string ByteText(uint8_t value, bool hex) const { return hex ? Hex(value, 2) : std::to_string(value); }
  bool PutRegister(const std::string& name, uint16_t value, std::string& error);
  std::string SourcePath(uint32_t file) const;
  json SourceOf(SourcePlace place) const;

  Launcher& launcher_;
  Inbox& inbox_;
  Outbox& out_;
  // The session thread alone replaces this, and does so under runMutex_, because the reader thread
  // calls Pause() through it. It is null before the first launch and after a launch or restart
  // that failed.
  std::unique_ptr<Debugger> debugger_;
  json launchArgs_;
  std::vector<zqdis::Symbol> variables_;  // the program's labels in RAM
  bool linesStartAt1_ = true;
  bool launched_ = false, configured_ = false, stopOnEntry_ = false;
  // over_ says that the run has been finished, ended_ that Serve is to return. After a terminate
  // the first is set and the second is not: the session still serves requests until the editor
  // disconnects.
  bool ended_ = false, over_ = false;
  bool resume_ = false;  // a run stopped to serve a request goes on
  bool stopOnFaults_ = true;
  // Inside a macro expansion the top frame shows the body's line after a step
  // in or a breakpoint on a body line, else the call's line.
  bool innerTop_ = false;
  Motion motion_ = Motion::Continue;
  int exitStatus_ = 0;
  std::string pendingOutput_;
  // The requests whose breakpoints a restart sets again, by source path.
  std::map<std::string, json> lineRequests_;
  // Each is null until the editor has sent the request once; ReplayBreakpoints skips those.
  json functionRequest_, instructionRequest_, dataRequest_;
  // The debugger's numbers for the breakpoints of each source path. A new request for a path
  // deletes just these, so other files and other kinds of breakpoint keep theirs.
  std::map<std::string, std::vector<int>> lineItems_;
  std::vector<int> functionItems_, instructionItems_, dataItems_;
  // Log texts by the debugger's breakpoint number. A number found here makes a stop a message; a
  // number absent here makes it a real stop.
  std::map<int, std::string> logMessages_;

  std::mutex runMutex_;
  // All four are guarded by runMutex_. running_ is set while Go is moving the program, continuing_
  // when that motion may be broken off to serve a request, userPause_ when the stop is to be
  // reported, and pauseWanted_ when a pause is not yet taken.
  bool running_ = false, continuing_ = false, userPause_ = false, pauseWanted_ = false;
  // Requests the reader has seen and the session has taken from the inbox: a
  // continue does not run past one that waits, however close their timing.
  uint64_t arrived_ = 0, served_ = 0;
  bool RequestWaiting() const { return arrived_ > served_; }
  // Under runMutex_: the run is to stop, for a pause or to serve a request.
  bool StopWanted() const { return running_ && (pauseWanted_ || (continuing_ && RequestWaiting())); }
};

// Initialize sends each name with the value true. A name for a request belongs here only when
// Handle's table has its handler; otherwise the editor offers a function that is then refused.
constexpr const char* kCapabilities[] = {
    "supportsConfigurationDoneRequest", "supportsConditionalBreakpoints", "supportsHitConditionalBreakpoints",
    "supportsLogPoints", "supportsFunctionBreakpoints", "supportsDataBreakpoints", "supportsInstructionBreakpoints",
    "supportsStepBack", "supportsSetVariable", "supportsEvaluateForHovers", "supportsReadMemoryRequest",
    "supportsWriteMemoryRequest", "supportsDisassembleRequest", "supportsSteppingGranularity",
    "supportsLoadedSourcesRequest", "supportsRestartRequest", "supportsTerminateRequest",
    "supportsValueFormattingOptions",
};

// Checks the message's frame, finds the handler by name and turns what the handler throws into a
// refusal. ReplayBreakpoints also comes through here with requests of its own making, so a handler
// must not assume that its request has just come from the stream.
void Session::Handle(const json& message) {
  static constexpr Command kCommands[] = {
      {"initialize", &Session::Initialize},
      {"launch", &Session::Launch},
      {"configurationDone", &Session::ConfigurationDone},
      {"threads", &Session::Threads},
      {"disconnect", &Session::Disconnect},
      {"terminate", &Session::Terminate},
      {"restart", &Session::Restart},
      {"setBreakpoints", &Session::SetBreakpoints},
      {"setFunctionBreakpoints", &Session::SetFunctionBreakpoints},
      {"setInstructionBreakpoints", &Session::SetInstructionBreakpoints},
      {"setExceptionBreakpoints", &Session::SetExceptionBreakpoints},
      {"dataBreakpointInfo", &Session::DataBreakpointInfo},
      {"setDataBreakpoints", &Session::SetDataBreakpoints},
      {"continue", &Session::Continue},
      {"next", &Session::Next},
      {"stepIn", &Session::StepIn},
      {"stepOut", &Session::StepOut},
      {"stepBack", &Session::StepBack},
      {"reverseContinue", &Session::ReverseContinue},
      {"pause", &Session::Pause},
      {"stackTrace", &Session::StackTrace},
      {"scopes", &Session::Scopes},
      {"variables", &Session::Variables},
      {"setVariable", &Session::SetVariable},
      {"evaluate", &Session::Evaluate},
      {"readMemory", &Session::ReadMemory},
      {"writeMemory", &Session::WriteMemory},
      {"disassemble", &Session::Disassemble},
      {"loadedSources", &Session::LoadedSources},
      {"source", &Session::SourceRequest},
  };
  if (message.value("type", "") != "request") {
    if (message.value("type", "") == "response") return;  // an answer to a reverse request: none are sent
    return Refuse(message, "not a request");
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return Refuse(message, "a request without a command");
  // Without a usable number the editor could not match the answer to its request, so the command
  // is not carried out at all.
  if (!message.contains("seq") || !message["seq"].is_number_integer()) return Refuse(message, "a request without a seq number");
  for (const Command& c : kCommands) {
    if (*command != c.name) continue;
    // Arguments() is called inside the try block as well, so arguments that are no object are
    // refused like a single bad one, and the session goes on.
    try {
      (this->*c.handle)(message, Arguments(message));
    } catch (const ArgumentError& e) {
      Refuse(message, std::string(c.name) + ": " + e.text);
    } catch (const json::exception& e) {
      Refuse(message, std::string(c.name) + ": bad arguments");
    }
    return;
  }
  Refuse(message, "unknown request " + command->get<std::string>());
}

// The guard that handlers call first. It throws when no debugger exists, before anything is
// changed or answered, and Handle makes a refusal of it. A program that has ended still passes, so
// its memory and registers stay open to inspection.
Debugger& Session::Running(const json&) {
  if (debugger_ == nullptr) throw ArgumentError{"no program launched"};
  return *debugger_;
}

// --- Life cycle ----------------------------------------------------------

void Session::Initialize(const json& request, const json& args) {
  // Line numbers in both directions depend on this. One that is not given counts as true, the same
  // as the member's initial value.
  linesStartAt1_ = Optional<bool>(args, "linesStartAt1", true);
  json body = json::object();
  for (const char* c : kCapabilities) body[c] = true;
  body["exceptionBreakpointFilters"] = {
      {{"filter", "faults"}, {"label", "Faults"}, {"default", true},
       {"description", "Stop at a fault the simulator reports, an illegal opcode's trap or a COP reset"}}};
  Reply(request, body);
}

bool Session::StartProgram(const json& args, std::string& error) {
  // Used by launch and by restart. The new debugger is built in a local variable and handed to the
  // session as the last step, so a bad symbol file or line table leaves no half-prepared debugger
  // behind.
  LaunchSettings settings;
  settings.lineTable = Optional<std::string>(args, "lineTable", "");
  settings.symbols = Optional<std::string>(args, "symbols", "");
  // The options of zqsim, each by its own name.
  static constexpr const char* kValueOptions[] = {"run", "boot", "port", "eeprom", "external", "pins", "input", "vcd", "time", "config", "steps", "trace"};
  for (const char* name : kValueOptions) {
    // A count may come as a number.
    const auto number = args.find(name);
    // An editor may write "steps": 500 or "steps": "500"; both become the text 500. An empty text
    // counts as not given, so the option is left out.
    const std::string value = number != args.end() && number->is_number_unsigned() ? std::to_string(number->get<uint64_t>())
                                                                                    : Optional<std::string>(args, name, "");
    if (value.empty()) continue;
    settings.options.push_back(std::string("--") + name);
    settings.options.push_back(value);
  }
  if (Optional<bool>(args, "realtime", false)) settings.options.push_back("--realtime");
  // The program's S-records go where it runs: the EEPROM of --run, else RAM as a boot image.
  const std::string program = Optional<std::string>(args, "program", "");
  const std::string run = Optional<std::string>(args, "run", "");
  // The place chosen here is also the name of the option that would load it: "internal" gives
  // --eeprom, "external" gives --external, anything else --boot. That is why the same word serves
  // to look for a conflicting argument and to build the option.
  const char* place = run == "internal" ? "eeprom" : run == "external" ? "external" : "boot";
  if (!program.empty()) {
    // Were both passed on, two files would claim one memory, and which of them counted would
    // depend on the order of the options.
    if (!Optional<std::string>(args, place, "").empty()) {
      error = std::string("program and ") + place + " name the same memory";
      return false;
    }
    if (run.empty() && !Optional<std::string>(args, "port", "").empty()) {
      error = "with port the program comes on the line (romput), not as program";
      return false;
    }
    settings.options.push_back(std::string("--") + place);
    settings.options.push_back(program);
  }
  {
    // The debugger of an earlier launch goes before its run does.
    std::lock_guard lock(runMutex_);
    // Under the lock because the reader may be calling Pause() on the old debugger. A pause meant
    // for the old run is forgotten here, so it does not stop the new one.
    debugger_.reset();
    pauseWanted_ = false;
  }
  if (!launcher_.Launch(settings, *this, error)) return false;
  auto debugger = std::make_unique<Debugger>(launcher_.Machine());
  debugger->StopOnFaults(stopOnFaults_);
  // --steps ends the run after so many instructions, as without the debugger.
  for (size_t i = 0; i + 1 < settings.options.size(); ++i)
    if (settings.options[i] == "--steps") debugger->LimitRun(std::stoull(settings.options[i + 1]));
  if (!settings.symbols.empty()) {
    zqdis::SymbolTable table;
    // A return from here or from the line table leaves debugger_ null, as it was reset above;
    // later requests are then refused by Running.
    if (!zqdis::ReadSymbolFile(settings.symbols, table, error)) return false;
    debugger->AddSymbols(table);
  }
  // Cleared even without a line table, or the labels of the previous launch would still be shown.
  variables_.clear();
  if (!settings.lineTable.empty()) {
    auto map = std::make_unique<SourceMap>();
    zqdis::SymbolTable labels, values;
    if (!ReadSourceMap(settings.lineTable, *map, labels, values, error)) return false;
    debugger->SetSourceMap(std::move(map));
    debugger->AddSymbols(labels);
    debugger->AddSymbols(values, false);
    // The program's variables are its labels in RAM (not its EQU names there).
    for (const zqdis::Symbol& s : labels.symbols)
      if (s.value < kRamEnd) variables_.push_back(s);
  }
  {
    std::lock_guard lock(runMutex_);
    // From here on the reader can reach the new debugger. It is complete by now: limits, symbols
    // and source map are in place.
    debugger_ = std::move(debugger);
  }
  ended_ = over_ = false;
  return true;
}

void Session::Launch(const json& request, const json& args) {
  // launched_ is set only after StartProgram has succeeded, so an editor may try again after a
  // failed launch, while a second launch after a good one is refused. A new run comes through
  // restart.
  if (launched_) return Refuse(request, "launch: a program is launched already");
  std::string error;
  if (!StartProgram(args, error)) return Refuse(request, "launch: " + error);
  launchArgs_ = args;
  stopOnEntry_ = Optional<bool>(args, "stopOnEntry", false);
  launched_ = true;
  Reply(request);
  // Sent after the launch and not after initialize: the event invites the editor to send its
  // breakpoints, and those need the debugger that has just been made.
  Event("initialized");
}

void Session::ConfigurationDone(const json& request, const json&) {
  if (!launched_) return Refuse(request, "configurationDone: no program launched");
  // A second one would start the entry motion again on a program that may be well under way.
  if (configured_) return Refuse(request, "configurationDone: sent already");
  configured_ = true;
  Reply(request);
  // Returns when the program has stopped, ended or been halted to serve a request.
  Go(Motion::Entry);
}

void Session::Threads(const json& request, const json&) {
  Reply(request, {{"threads", {{{"id", kThreadId}, {"name", "ZQ4729"}}}}});
}

void Session::EndRun(RunEnd end) {
  // Finish is called once for each run, whoever ends it: the program itself, terminate,
  // disconnect, restart or a lost stream. A later call changes nothing, so exitStatus_ keeps the
  // first result until StartProgram clears over_.
  if (over_ || debugger_ == nullptr) return;
  over_ = true;
  // The program's last unfinished line goes out before the closing report, which would otherwise
  // stand in front of it.
  FlushOutput();
  std::string report;
  exitStatus_ = launcher_.Finish(end, report);
  if (!report.empty()) Output("console", report);
}

void Session::Disconnect(const json& request, const json&) {
  EndRun(RunEndNow());
  // Makes Serve return once this handler is done, so the answer below is still sent.
  ended_ = true;
  Reply(request);
}

void Session::Terminate(const json& request, const json&) {
  // The run is finished first because that is what sets exitStatus_ for the event. If the program
  // has ended already, this does nothing and the stored status is sent again.
  EndRun(RunEndNow());
  Reply(request);
  Event("exited", {{"exitCode", exitStatus_}});
  Event("terminated");
}

void Session::Restart(const json& request, const json& args) {
  if (!launched_) return Refuse(request, "restart: no program launched");
  // The editor may send the launch arguments changed since.
  json launchArgs = Optional<json>(args, "arguments", launchArgs_);
  // The old run is finished before StartProgram builds the next, so its report comes out first and
  // its files are not left open by a run that has been replaced.
  EndRun(RunEndNow());
  std::string error;
  if (!StartProgram(launchArgs, error)) {
    Refuse(request, "restart: " + error);
    Event("terminated");
    return;
  }
  launchArgs_ = launchArgs;
  stopOnEntry_ = Optional<bool>(launchArgs, "stopOnEntry", false);
  // Before the answer and before the program moves: a breakpoint set after Go could miss the code
  // that runs first.
  ReplayBreakpoints();
  Reply(request);
  Go(Motion::Entry);
}

int Session::Serve() {
  for (;;) {
    // Both tests are needed. A message is counted before it is pushed, so the counters show one
    // that is still on its way to the inbox; a malformed one is never counted and shows only in
    // the inbox. Going on too early would leave it unserved until the next stop.
    if (resume_ && inbox_.Empty() && !Waiting()) {
      resume_ = false;
      Go(Motion::Continue);
      continue;
    }
    Incoming in = inbox_.Pop();
    // Counts exactly the kind that the reader counts in Arrived. Counting a malformed item here
    // would make served_ run ahead and hide a real request that waits.
    if (in.kind == ReadResult::Message) {
      std::lock_guard lock(runMutex_);
      ++served_;
    }
    if (in.kind == ReadResult::Broken) {
      // Nobody is there to hear more: the run ends with its files saved.
      EndRun(RunEnd::Signal);
      std::fprintf(stderr, "zqsim: the debug adapter's stream %s\n", in.error.c_str());
      // After a signal the run has been ended in order, and its own status is returned. A stream
      // that ended or broke without a disconnect gives 2 instead.
      return in.signal ? exitStatus_ : 2;
    }
    if (in.kind == ReadResult::Malformed) {
      // One bad message does not end the session. An empty object stands in for the request, as
      // there is no number or name to answer to.
      Refuse(json::object(), "malformed message: " + in.error);
      continue;
    }
    Handle(in.message);
    if (ended_) return exitStatus_;
    if (out_.Broken()) {
      EndRun(RunEndNow());
      std::fprintf(stderr, "zqsim: the debug adapter's stream cannot be written\n");
      return 2;
    }
  }
}

// --- Running -------------------------------------------------------------

StopInfo Session::Move(Motion motion) {
  // Carries the program to its next stop on the session thread. Just the reader thread can break
  // in meanwhile, through Debugger::Pause().
  Debugger& d = *debugger_;
  switch (motion) {
    case Motion::Entry: return d.Start();
    case Motion::Continue: return d.Continue();
    case Motion::Next: return d.StepOver();
    case Motion::NextInstruction: return d.StepOverInstruction();
    case Motion::StepIn: return d.StepLine();
    case Motion::StepInstruction: return d.StepInstruction(1);
    case Motion::StepOut: return d.StepOut();
    case Motion::Back: return d.StepBackLine(true);
    case Motion::BackInstruction: return d.StepBack(1);
    case Motion::ReverseContinue: return d.ReverseContinue();
  }
  return d.Continue();
}

void Session::Go(Motion motion) {
  // Before configurationDone a continue or step is answered but moves nothing, so the program
  // cannot run past breakpoints the editor is still sending.
  if (!configured_) return;
  for (;;) {
    // Taken before the motion so that ReportStop can tell a new fault from those of earlier runs.
    const size_t faults = debugger_->Simulated().faults.total;
    bool waiting = false;
    {
      // Marks the run and looks at what has already arrived in one locked step. A message before
      // this point is seen in pauseWanted_ or RequestWaiting(); one after it finds running_ set
      // and pauses the debugger.
      std::lock_guard lock(runMutex_);
      running_ = true;
      // A request while the program runs is served at once, the run going on after it.
      continuing_ = motion == Motion::Continue || (motion == Motion::Entry && !stopOnEntry_);
      userPause_ = pauseWanted_;
      waiting = RequestWaiting();
    }
    motion_ = motion;
    // Starts out as a pause, so that when Move is skipped below the rest of the loop treats it
    // like a run that was stopped at once.
    StopInfo stop;
    stop.kind = StopKind::Pause;
    stop.text = "pause";
    // A request that came before the run began stops a continue as one that comes during it would.
    if (!userPause_ && !(motion == Motion::Continue && waiting)) stop = Move(motion);
    bool userPause;
    {
      // userPause_ is read again because a pause may have come while the program ran. pauseWanted_
      // is cleared only by a pause stop: if a log breakpoint came first, the wish stays and the
      // next turn of the loop honours it.
      std::lock_guard lock(runMutex_);
      running_ = continuing_ = false;
      userPause = userPause_;
      if (stop.kind == StopKind::Pause) pauseWanted_ = false;
    }
    FlushOutput();
    // The editor gets no stopped event here: for it the program is still running. Serve starts the
    // motion again when nothing is waiting.
    if (stop.kind == StopKind::Pause && !userPause) {
      // Stopped only to serve the requests that came: on again after them.
      resume_ = true;
      return;
    }
    // Goes round with the same motion after the message has been written, so a log breakpoint
    // never shows as a stop.
    if (LogBreakpoint(stop)) continue;
    // Start() gives a stop at the first instruction even if the editor did not ask for one. It is
    // then not reported, and the loop goes on with a continue.
    if (motion == Motion::Entry && stop.kind == StopKind::Entry && !stopOnEntry_) {
      motion = Motion::Continue;
      continue;
    }
    return ReportStop(stop, faults);
  }
}

// A breakpoint with a log message says it and goes on.
bool Session::LogBreakpoint(const StopInfo& stop) {
  // Takes only a breakpoint whose number has a text. Then "count={COUNT}!" with COUNT in RAM
  // holding 5 gives "count=$05!"; an expression that cannot be evaluated leaves its error between
  // < and >.
  if (stop.kind != StopKind::Breakpoint) return false;
  const auto it = logMessages_.find(stop.item);
  if (it == logMessages_.end()) return false;
  std::string text, rest = it->second;
  // {EXPR} parts are replaced by their values.
  for (size_t open; (open = rest.find('{')) != std::string::npos;) {
    const size_t close = rest.find('}', open);
    // A brace that is never closed is no expression: the rest of the text is kept as it stands and
    // added after the loop.
    if (close == std::string::npos) break;
    text += rest.substr(0, open);
    uint16_t address = 0;
    std::string error;
    const std::string value = ValueText(rest.substr(open + 1, close - open - 1), "log", address, error);
    text += value.empty() ? "<" + error + ">" : value;
    // The search goes on behind the closing brace, so a value put into the text is not itself
    // searched for braces.
    rest = rest.substr(close + 1);
  }
  Output("console", text + rest + "\n");
  return true;
}

void Session::ReportStop(const StopInfo& stop, size_t faultsBefore) {
  // Ends a motion towards the editor: a new fault first, then either the closing events of a
  // finished run or one stopped event. If several faults were added, the last one recorded is
  // named.
  const zqsim::FaultList& faults = debugger_->Simulated().faults;
  if (faults.total > faultsBefore && faults.size > 0)
    Output("stderr", "zqsim: fault at PC " + Hex(faults.entries[faults.size - 1].pc, 4) + ": " + faults.entries[faults.size - 1].text + "\n");
  json body = {{"threadId", kThreadId}, {"allThreadsStopped", true}};
  const char* reason = "step";
  switch (stop.kind) {
    case StopKind::Entry: reason = "entry"; break;
    case StopKind::Step:
    case StopKind::Until:
    case StopKind::Back: reason = "step"; break;
    case StopKind::Breakpoint:
      reason = "breakpoint";
      body["hitBreakpointIds"] = {stop.item};
      break;
    case StopKind::Watchpoint:
      reason = "data breakpoint";
      body["hitBreakpointIds"] = {stop.item};
      break;
    case StopKind::Pause: reason = "pause"; break;
    case StopKind::Fault:
      reason = "exception";
      body["text"] = stop.text;
      break;
    case StopKind::Refused:
      Output("stderr", "zqsim: " + stop.error + "\n");
      reason = "pause";
      break;
    case StopKind::Ended:
      // A halted processor is not treated as the end: its state is worth a look, so it is shown as
      // an exception stop and the run is not finished. Other endings finish the run and return
      // without a stopped event.
      if (stop.end != RunEnd::Halted) {
        // The run is over: the exit status is known once the files are saved.
        EndRun(stop.end);
        Output("console", "zqsim: " + stop.text + "\n");
        Event("exited", {{"exitCode", exitStatus_}});
        Event("terminated");
        return;
      }
      reason = "exception";
      break;
  }
  // Set afresh at each reported stop. Next, continue and step out thus show the macro call's line,
  // while stepping in or by instruction shows the line in the body. A breakpoint can override this
  // just below.
  innerTop_ = motion_ == Motion::StepIn || motion_ == Motion::StepInstruction || motion_ == Motion::BackInstruction;
  if (stop.kind == StopKind::Breakpoint)
    if (const Item* item = debugger_->ItemAt(stop.item); item != nullptr && item->line != 0)
      innerTop_ = item->line != debugger_->PlaceOf(debugger_->Simulated().cpu.pc, false).line;
  body["reason"] = reason;
  body["description"] = stop.text.empty() ? std::string(reason) : stop.text;
  Event("stopped", body);
}

void Session::Continue(const json& request, const json&) {
  Running(request);
  Reply(request, {{"allThreadsContinued", true}});
  Go(Motion::Continue);
}

void Session::Next(const json& request, const json& args) {
  Running(request);
  Reply(request);
  Go(Optional<std::string>(args, "granularity", "line") == "instruction" ? Motion::NextInstruction : Motion::Next);
}

void Session::StepIn(const json& request, const json& args) {
  Debugger& d = Running(request);
  Reply(request);
  // The source-line case is looked at apart, because in a macro it can be served without running
  // anything.
  const bool lines = Optional<std::string>(args, "granularity", "line") != "instruction";
  const uint16_t pc = d.Simulated().cpu.pc;
  // The two places differ when the program counter lies in a macro expansion. With the call's line
  // showing, the first step in only switches the display to the body's line; innerTop_ is then
  // set, so the next step in runs.
  if (lines && !innerTop_ && d.PlaceOf(pc, true).Known() && !(d.PlaceOf(pc, true) == d.PlaceOf(pc, false))) {
    // On a macro call's line, stepping in shows the body's first line: nothing runs.
    innerTop_ = true;
    Event("stopped", {{"reason", "step"}, {"description", "step"}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
    return;
  }
  Go(Optional<std::string>(args, "granularity", "line") == "instruction" ? Motion::StepInstruction : Motion::StepIn);
}

void Session::StepOut(const json& request, const json&) {
  Running(request);
  Reply(request);
  Go(Motion::StepOut);
}

void Session::StepBack(const json& request, const json& args) {
  Running(request);
  Reply(request);
  Go(Optional<std::string>(args, "granularity", "line") == "instruction" ? Motion::BackInstruction : Motion::Back);
}

void Session::ReverseContinue(const json& request, const json&) {
  Running(request);
  Reply(request);
  Go(Motion::ReverseContinue);
}

// A pause while the program runs reaches it from the reader thread; here the
// program stands already.
void Session::Pause(const json& request, const json&) {
  Running(request);
  {
    // Taken already by the run it stopped, or there was none.
    std::lock_guard lock(runMutex_);
    // Left set, the wish would stop the next run the moment it began.
    pauseWanted_ = false;
  }
  Reply(request);
  // The program stood still only to serve requests, and the editor still believes it is running.
  // Clearing resume_ keeps Serve from starting it, and the stop is reported here since no run will
  // do it. The present fault total is passed so that no old fault is named again.
  if (resume_) {
    resume_ = false;
    StopInfo stop;
    stop.kind = StopKind::Pause;
    stop.text = "pause";
    ReportStop(stop, debugger_->Simulated().faults.total);
  }
}

// --- Breakpoints ---------------------------------------------------------

bool Session::Conditions(const json& spec, std::string& condition, uint64_t& hitCount, std::string& error) {
  condition = Optional<std::string>(spec, "condition", "");
  const std::string hit = Optional<std::string>(spec, "hitCondition", "");
  // Zero means that no hit condition was given.
  hitCount = 0;
  if (!hit.empty() && !ParseHitCondition(hit, hitCount)) {
    error = "a hit count is a number of hits: " + hit;
    return false;
  }
  if (!condition.empty()) {
    uint16_t value = 0;
    // The value is thrown away. This trial finds a misspelt label or a faulty expression now,
    // while the answer can still carry the error to the editor's breakpoint.
    if (!debugger_->Evaluate(condition, value, error)) return false;
  }
  return true;
}

void Session::DeleteItems(std::vector<int>& numbers) {
  std::string error;
  for (int n : numbers) {
    // The log text goes together with the breakpoint, so no text is left under a number that no
    // longer stands for anything.
    debugger_->Delete(n, error);
    logMessages_.erase(n);
  }
  numbers.clear();
}

// Shared by function and instruction breakpoints. A refusal is returned as an answer without an
// "id"; callers look for that key before they keep the number for a later delete.
json Session::SetOne(uint16_t address, const json& spec, const std::string& place) {
  std::string condition, error;
  uint64_t hitCount = 0;
  int number = 0;
  if (!Conditions(spec, condition, hitCount, error) || !debugger_->SetBreakpoint(address, condition, hitCount, number, error))
    return {{"verified", false}, {"message", error}};
  const std::string log = Optional<std::string>(spec, "logMessage", "");
  if (!log.empty()) logMessages_[number] = log;
  json bp = {{"id", number}, {"verified", true}, {"instructionReference", Reference(address)}};
  if (!place.empty()) bp["message"] = place;
  return bp;
}

void Session::SetBreakpoints(const json& request, const json& args) {
  Running(request);
  const json source = Required<json>(args, "source");
  // The key under which the breakpoints are kept and replayed. A source without a path goes by its
  // name.
  const std::string path = Optional<std::string>(source, "path", Optional<std::string>(source, "name", ""));
  std::vector<int>& items = lineItems_[path];
  // The editor sends the full list for a source each time, so the old ones go first. An empty list
  // thus removes all breakpoints of that file.
  DeleteItems(items);
  json answers = json::array();
  const json specs = Optional<json>(args, "breakpoints", json::array());
  if (!specs.is_array()) throw ArgumentError{"breakpoints must be an array"};
  for (const json& spec : specs) {
    std::string condition, error;
    uint64_t hitCount = 0;
    int number = 0;
    const int asked = Required<int>(spec, "line");
    // SetLineBreakpoint may change this to the next line that has code. The answer gives the line
    // reached, and a message when it is not the one asked for.
    uint32_t line = LineFromClient(asked);
    if (!Conditions(spec, condition, hitCount, error) ||
        !debugger_->SetLineBreakpoint(path, line, condition, hitCount, number, error)) {
      // A refused breakpoint still gets its answer: the editor matches answers to breakpoints by
      // their order.
      answers.push_back({{"verified", false}, {"line", asked}, {"message", error}});
      continue;
    }
    items.push_back(number);
    const std::string log = Optional<std::string>(spec, "logMessage", "");
    if (!log.empty()) logMessages_[number] = log;
    json bp = {{"id", number}, {"verified", true}, {"line", Line(line)}, {"source", source}};
    if (const Item* item = debugger_->ItemAt(number); item != nullptr && !item->addresses.empty())
      bp["instructionReference"] = Reference(item->addresses.front());
    if (line != LineFromClient(asked)) bp["message"] = "line " + std::to_string(asked) + " has no code: moved to line " + std::to_string(Line(line));
    answers.push_back(bp);
  }
  // Kept whole for a restart, which sends it through Handle again for the new debugger.
  lineRequests_[path] = args;
  Reply(request, {{"breakpoints", answers}});
}

void Session::SetFunctionBreakpoints(const json& request, const json& args) {
  Running(request);
  DeleteItems(functionItems_);
  json answers = json::array();
  for (const json& spec : Optional<json>(args, "breakpoints", json::array())) {
    const std::string name = Required<std::string>(spec, "name");
    // Only a label is taken here, not an expression, and its value is the address of the
    // breakpoint.
    const zqdis::Symbol* symbol = debugger_->TypedNames().ForName(name);
    if (symbol == nullptr) {
      answers.push_back({{"verified", false}, {"message", "no label " + name}});
      continue;
    }
    json bp = SetOne(symbol->value, spec, "");
    if (bp.contains("id")) functionItems_.push_back(bp["id"]);
    const SourcePlace place = debugger_->PlaceOf(symbol->value, false);
    if (place.Known()) bp["source"] = SourceOf(place), bp["line"] = Line(place.line);
    answers.push_back(bp);
  }
  functionRequest_ = args;
  Reply(request, {{"breakpoints", answers}});
}

void Session::SetInstructionBreakpoints(const json& request, const json& args) {
  Running(request);
  DeleteItems(instructionItems_);
  json answers = json::array();
  for (const json& spec : Optional<json>(args, "breakpoints", json::array())) {
    uint16_t address = 0;
    if (!ParseReference(Required<std::string>(spec, "instructionReference"), address)) {
      answers.push_back({{"verified", false}, {"message", "not an address"}});
      continue;
    }
    // The cast wraps within 64K: 0xFFFF with an offset of 1 becomes 0x0000.
    address = static_cast<uint16_t>(address + Optional<int>(spec, "offset", 0));
    json bp = SetOne(address, spec, "");
    if (bp.contains("id")) instructionItems_.push_back(bp["id"]);
    answers.push_back(bp);
  }
  instructionRequest_ = args;
  Reply(request, {{"breakpoints", answers}});
}

// The one filter, "faults", turns the fault stops on and off.
void Session::SetExceptionBreakpoints(const json& request, const json& args) {
  Debugger& d = Running(request);
  const json filters = Optional<json>(args, "filters", json::array());
  if (!filters.is_array()) throw ArgumentError{"filters must be an array"};
  // The list names the filters that are on, so a list without "faults" turns the stops off. The
  // member keeps the choice for StartProgram, which passes it on to the next debugger.
  stopOnFaults_ = std::find(filters.begin(), filters.end(), "faults") != filters.end();
  d.StopOnFaults(stopOnFaults_);
  Reply(request, {{"breakpoints", {{{"verified", true}}}}});
}

// A data breakpoint's id: "ADDRESS:LENGTH" in hexadecimal, "0080:2".
void Session::DataBreakpointInfo(const json& request, const json& args) {
  Debugger& d = Running(request);
  const std::string name = Required<std::string>(args, "name");
  const int reference = Optional<int>(args, "variablesReference", 0);
  uint16_t address = 0;
  int length = 1;
  std::string error;
  if (reference == kRegistersScope || reference == kFlagsOfCcr)
    return Reply(request, {{"dataId", nullptr}, {"description", "a CPU register cannot be watched"}});
  // A plain label is looked up first; anything else is evaluated as an expression. A null dataId
  // tells the editor that the item cannot be watched, with the reason in the description.
  if (const zqdis::Symbol* s = d.TypedNames().ForName(name)) {
    address = s->value;
  } else if (!d.Evaluate(name, address, error)) {
    return Reply(request, {{"dataId", nullptr}, {"description", error}});
  }
  // A chip register may be two bytes wide, and a watch on its first byte alone would miss accesses
  // to the second. The width comes from the register table by address; other items are watched as
  // one byte.
  if (reference == kChipRegistersScope) {
    int count = 0;
    const zqdis::RegisterName* registers = zqdis::RegisterNames(count);
    for (int i = 0; i < count; ++i)
      if (kChipRegisterBase + registers[i].offset == address) length = registers[i].width;
  }
  const std::string id = zq::HexText(address, 4) + ":" + std::to_string(length);
  Reply(request, {{"dataId", id},
                  {"description", name + " at " + Hex(address, 4)},
                  {"accessTypes", {"read", "write", "readWrite"}},
                  {"canPersist", true}});
}

void Session::SetDataBreakpoints(const json& request, const json& args) {
  Running(request);
  DeleteItems(dataItems_);
  json answers = json::array();
  for (const json& spec : Optional<json>(args, "breakpoints", json::array())) {
    const std::string id = Required<std::string>(spec, "dataId");
    const std::string access = Optional<std::string>(spec, "accessType", "write");
    const size_t colon = id.find(':');
    uint16_t address = 0, length = 1;
    std::string error;
    int number = 0;
    // The address part has no prefix, so "0x" is put before it to have it read as hexadecimal. The
    // length has none either and is read as decimal, the way DataBreakpointInfo wrote it.
    if (colon == std::string::npos || !ParseReference("0x" + id.substr(0, colon), address) ||
        !ParseReference(id.substr(colon + 1), length) || length == 0) {
      answers.push_back({{"verified", false}, {"message", "not a data breakpoint of this adapter: " + id}});
      continue;
    }
    // The last address is included: "0080:2" watches $0080 to $0081. The sum is made in 32 bits
    // and held at 0xFFFF, so a range at the top of memory does not wrap round to a low address.
    const uint16_t high = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, address + length - 1u));
    // The two tests give the read and the write watch: "read" gives true and false, "write" false
    // and true, "readWrite" true and true.
    if (!debugger_->SetWatchpoint(address, high, access != "write", access != "read", number, error)) {
      answers.push_back({{"verified", false}, {"message", error}});
      continue;
    }
    dataItems_.push_back(number);
    answers.push_back({{"id", number}, {"verified", true}});
  }
  dataRequest_ = args;
  Reply(request, {{"breakpoints", answers}});
}

// After a restart the new run gets the breakpoints the editor set.
void Session::ReplayBreakpoints() {
  // The lists are emptied without a Delete: their numbers belonged to the debugger that
  // StartProgram has destroyed, and in the new one they could name other items.
  lineItems_.clear();
  functionItems_.clear();
  instructionItems_.clear();
  dataItems_.clear();
  logMessages_.clear();
  const json none = json::object();
  auto replay = [&](const char* command, const json& args) {
    if (args.is_null()) return;
    json request = {{"type", "request"}, {"seq", 0}, {"command", command}, {"arguments", args}};
    // The answers go to nobody: the editor hears of the breakpoints through their events.
    Outbox* saved = nullptr;
    (void)saved;
    Handle(request);
  };
  // A copy, because SetBreakpoints writes to lineRequests_ for each path while this loop is still
  // walking over them.
  const auto lines = lineRequests_;
  for (const auto& [path, args] : lines) replay("setBreakpoints", args);
  replay("setFunctionBreakpoints", functionRequest_);
  replay("setInstructionBreakpoints", instructionRequest_);
  replay("setDataBreakpoints", dataRequest_);
  (void)none;
}

// --- Stack, scopes, variables ----------------------------------------------

std::string Session::SourcePath(uint32_t file) const {
  const SourceMap* lines = debugger_->Lines();
  // No line table or an unknown file gives an empty path, which callers pass on as it is.
  if (lines == nullptr || file >= lines->files.size()) return "";
  // Absolute and without "." or ".." parts, so that the same file yields the same text each time;
  // SourceRequest compares these texts.
  return std::filesystem::absolute(lines->files[file]).lexically_normal().string();
}

json Session::SourceOf(SourcePlace place) const {
  const std::string path = SourcePath(place.file);
  return {{"name", std::filesystem::path(path).filename().string()}, {"path", path}};
}

void Session::StackTrace(const json& request, const json& args) {
  Debugger& d = Running(request);
  const std::vector<Frame> frames = d.CallStack();
  const int start = std::max(0, Optional<int>(args, "startFrame", 0));
  // Zero or less means all frames from `start` on. totalFrames below gives the full depth in any
  // case, so the editor can ask for the rest.
  const int levels = Optional<int>(args, "levels", 0);
  json out = json::array();
  for (int i = start; i < static_cast<int>(frames.size()) && (levels <= 0 || i < start + levels); ++i) {
    Frame f = frames[static_cast<size_t>(i)];
    // Only the top frame depends on how the program stopped: after a step into a macro it shows
    // the body's line, otherwise the call's.
    if (i == 0) f.place = d.PlaceOf(f.pc, innerTop_);
    // The outermost routine has no call: it goes by the label it runs under.
    const bool outermost = i + 1 == static_cast<int>(frames.size()) && !f.interrupt;
    std::string name = d.NameOf(outermost ? f.pc : f.entry);
    // The name found for a program counter may carry a distance, as in "MAIN+12"; it is cut at the
    // plus sign, so the frame keeps one name while the program moves on.
    if (outermost && name.find('+') != std::string::npos) name.resize(name.find('+'));
    if (name.empty()) name = Hex(outermost ? f.pc : f.entry, 4);
    if (f.interrupt) name = "interrupt " + name;
    json frame = {{"id", i + 1}, {"name", name}, {"line", 0}, {"column", 0}, {"instructionPointerReference", Reference(f.pc)}};
    if (f.place.Known()) {
      frame["source"] = SourceOf(f.place);
      frame["line"] = Line(f.place.line);
      frame["column"] = linesStartAt1_ ? 1 : 0;
    } else {
      frame["presentationHint"] = "subtle";
    }
    out.push_back(frame);
  }
  Reply(request, {{"stackFrames", out}, {"totalFrames", frames.size()}});
}

void Session::Scopes(const json& request, const json&) {
  Running(request);
  Reply(request, {{"scopes",
                   {{{"name", "Registers"}, {"presentationHint", "registers"}, {"variablesReference", kRegistersScope}, {"expensive", false}},
                    {{"name", "Variables"}, {"presentationHint", "locals"}, {"variablesReference", kProgramScope}, {"expensive", false}},
                    {{"name", "I/O registers"}, {"variablesReference", kChipRegistersScope}, {"expensive", false}}}}});
}

json Session::Variable(const std::string& name, const std::string& value, uint16_t address, int reference) {
  json v = {{"name", name}, {"value", value}, {"variablesReference", reference}};
  if (address != 0xFFFF || name != "") v["memoryReference"] = Reference(address);
  return v;
}

json Session::RegisterVariables() {
  const zqsim::Registers& r = debugger_->Simulated().cpu;
  std::string flags;
  // A clear flag shows as '-', so each letter keeps its column: $90 has the bits 0x80 and 0x10 set
  // and gives "S--I----".
  for (int b = 0; b < 8; ++b) flags += (r.ccr & (0x80 >> b)) ? kFlagNames[b] : '-';
  auto reg = [](const char* name, std::string value) { return json{{"name", name}, {"value", value}, {"variablesReference", 0}}; };
  json list = {reg("A", Hex(r.a, 2)), reg("B", Hex(r.b, 2)), reg("D", Hex(r.a << 8 | r.b, 4)), reg("X", Hex(r.x, 4)),
               reg("Y", Hex(r.y, 4)), reg("SP", Hex(r.sp, 4)), reg("PC", Hex(r.pc, 4))};
  // The one register with a reference of its own: the editor can open it and gets FlagVariables.
  list.push_back({{"name", "CCR"}, {"value", Hex(r.ccr, 2) + " " + flags}, {"variablesReference", kFlagsOfCcr}});
  return list;
}

json Session::FlagVariables() {
  const uint8_t ccr = debugger_->Simulated().cpu.ccr;
  json list = json::array();
  for (int b = 0; b < 8; ++b)
    list.push_back({{"name", std::string(1, kFlagNames[b])}, {"value", (ccr & (0x80 >> b)) ? "1" : "0"}, {"variablesReference", 0}});
  return list;
}

json Session::ChipRegisterVariables(bool hex) {
  const zqsim::Chip& chip = debugger_->Simulated();
  int count = 0;
  const zqdis::RegisterName* registers = zqdis::RegisterNames(count);
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    const uint16_t address = static_cast<uint16_t>(kChipRegisterBase + registers[i].offset);
    // What the program would read, without the read's side effects (SCSR, SCDR).
    std::string value;
    if (registers[i].width == 2) value = hex ? Hex(zqsim::PeekByte(chip, address) << 8 | zqsim::PeekByte(chip, address + 1), 4)
                                             : std::to_string(zqsim::PeekByte(chip, address) << 8 | zqsim::PeekByte(chip, address + 1));
    else value = ByteText(zqsim::PeekByte(chip, address), hex);
    json v = Variable(registers[i].name, value, address);
    v["evaluateName"] = registers[i].name;
    list.push_back(v);
  }
  return list;
}

// The program's variables: its labels in RAM, each as long as the gap to the
// next one (a byte, a word, or a row of bytes).
json Session::ProgramVariables(bool hex) {
  const zqsim::Chip& chip = debugger_->Simulated();
  std::vector<const zqdis::Symbol*> inRam;
  for (const zqdis::Symbol& s : variables_) inRam.push_back(&s);
  // The lengths below are gaps between neighbours, which needs the labels in address order; the
  // symbol table's order is not relied on.
  std::sort(inRam.begin(), inRam.end(), [](const zqdis::Symbol* a, const zqdis::Symbol* b) { return a->value < b->value; });
  json list = json::array();
  for (size_t i = 0; i < inRam.size(); ++i) {
    const uint16_t at = inRam[i]->value;
    if (i > 0 && inRam[i - 1]->value == at) continue;
    // With labels at $0000, $0002 and $0003 the lengths are 2, 1 and, up to kRamEnd, 253, which is
    // held at 64. They show as a word, a byte, and eight bytes followed by " ...".
    const int length = std::min<int>(kVariableBytesShown, (i + 1 < inRam.size() ? inRam[i + 1]->value : kRamEnd) - at);
    std::string value;
    if (length == 2) {
      // High byte first, as the processor stores a word: $12 at the label and $34 behind it show
      // as $1234.
      const unsigned word = zqsim::PeekByte(chip, at) << 8 | zqsim::PeekByte(chip, static_cast<uint16_t>(at + 1));
      value = hex ? Hex(word, 4) : std::to_string(word);
    } else {
      value = ByteText(zqsim::PeekByte(chip, at), hex);
      for (int b = 1; b < length && b < 8 && length > 2; ++b) value.append(" ").append(ByteText(zqsim::PeekByte(chip, static_cast<uint16_t>(at + b)), hex));
      if (length > 8) value += " ...";
    }
    json v = Variable(inRam[i]->name, value, at);
    v["evaluateName"] = inRam[i]->name;
    list.push_back(v);
  }
  return list;
}

void Session::Variables(const json& request, const json& args) {
  Running(request);
  const int reference = Required<int>(args, "variablesReference");
  // Hexadecimal unless the editor's format asks otherwise; registers and flags ignore it.
  const bool hex = Optional<json>(args, "format", json::object()).value("hex", true);
  json list;
  switch (reference) {
    case kRegistersScope: list = RegisterVariables(); break;
    case kFlagsOfCcr: list = FlagVariables(); break;
    case kChipRegistersScope: list = ChipRegisterVariables(hex); break;
    case kProgramScope: list = ProgramVariables(hex); break;
    default: return Refuse(request, "variables: no such variables reference");
  }
  Reply(request, {{"variables", list}});
}

bool Session::PutRegister(const std::string& name, uint16_t value, std::string& error) {
  zqsim::Registers& r = debugger_->Simulated().cpu;
  const bool eight = name == "A" || name == "B" || name == "CCR";
  // Refused rather than cut, so a value such as $123 does not quietly become $23.
  if (eight && value > 0xFF) {
    error = name + " holds 8 bits";
    return false;
  }
  if (name == "A") r.a = static_cast<uint8_t>(value);
  else if (name == "B") r.b = static_cast<uint8_t>(value);
  else if (name == "D") r.a = static_cast<uint8_t>(value >> 8), r.b = static_cast<uint8_t>(value);
  else if (name == "X") r.x = value;
  else if (name == "Y") r.y = value;
  else if (name == "SP") r.sp = value;
  else if (name == "PC") r.pc = value;
  else if (name == "CCR") r.ccr = static_cast<uint8_t>(value);
  else if (name.size() == 1 && std::string_view(kFlagNames).find(name[0]) != std::string_view::npos) {
    if (value > 1) {
      error = "a flag is 0 or 1";
      return false;
    }
    // The letter's place in kFlagNames gives the mask: Z is at 5, and 0x80 >> 5 is 0x04. The other
    // flags keep their state.
    const uint8_t bit = static_cast<uint8_t>(0x80 >> std::string_view(kFlagNames).find(name[0]));
    r.ccr = static_cast<uint8_t>(value ? r.ccr | bit : r.ccr & ~bit);
  } else {
    error = "no register " + name;
    return false;
  }
  return true;
}

void Session::SetVariable(const json& request, const json& args) {
  Debugger& d = Running(request);
  const int reference = Required<int>(args, "variablesReference");
  const std::string name = Required<std::string>(args, "name");
  const std::string text = Required<std::string>(args, "value");
  uint16_t value = 0;
  std::string error;
  // The new value may be any expression that the debugger evaluates, a label included. It is
  // worked out before anything is changed, so an error leaves the machine as it was.
  if (!d.Evaluate(text, value, error)) return Refuse(request, "setVariable: " + error);
  zqsim::Chip& chip = d.Simulated();
  std::string shown;
  if (reference == kRegistersScope || reference == kFlagsOfCcr) {
    if (!PutRegister(name, value, error)) return Refuse(request, "setVariable: " + error);
    for (const json& v : reference == kRegistersScope ? RegisterVariables() : FlagVariables())
      if (v["name"] == name) shown = v["value"];
  } else if (reference == kChipRegistersScope || reference == kProgramScope) {
    // A program variable is looked up among the symbols. If there is none, the name is tried as a
    // chip register, whose offset gives the address.
    const zqdis::Symbol* s = reference == kProgramScope ? d.Symbols().ForName(name) : nullptr;
    const int chipRegister = zqdis::RegisterAddress(name);
    const uint16_t address = s != nullptr ? s->value : chipRegister >= 0 ? static_cast<uint16_t>(kChipRegisterBase + chipRegister) : 0;
    if (s == nullptr && chipRegister < 0) return Refuse(request, "setVariable: no variable " + name);
    const json list = reference == kProgramScope ? ProgramVariables(true) : ChipRegisterVariables(true);
    // The width is taken from how the list shows the item in hexadecimal: a word is a text of five
    // characters such as "$1234", a byte has three, and a row of bytes has more. The list must
    // therefore be made with hex set here, and a change to that format must be matched in this
    // test.
    bool word = false;
    for (const json& v : list)
      if (v["name"] == name) word = v["value"].get<std::string>().size() == 5;
    if (!word && value > 0xFF) return Refuse(request, "setVariable: " + name + " holds 8 bits");
    if (word) {
      // The namespace is written out because the member function WriteMemory hides the free one
      // inside this class.
      zqdbg::WriteMemory(chip, address, static_cast<uint8_t>(value >> 8));
      zqdbg::WriteMemory(chip, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value));
    } else if (!zqdbg::WriteMemory(chip, address, static_cast<uint8_t>(value))) {
      return Refuse(request, "setVariable: no memory at " + Hex(address, 4));
    }
    for (const json& v : reference == kProgramScope ? ProgramVariables(true) : ChipRegisterVariables(true))
      if (v["name"] == name) shown = v["value"];
  } else {
    return Refuse(request, "setVariable: no such variables reference");
  }
  // The machine has been altered outside a run, and the debugger has to be told before the next
  // motion.
  d.Changed();
  Reply(request, {{"value", shown}});
}

// --- Expressions, memory, code ------------------------------------------

void Session::Evaluate(const json& request, const json& args) {
  Running(request);
  uint16_t address = 0;
  std::string error;
  // An empty text means failure, since any successful evaluation gives at least a "$" and digits.
  // `address` is the expression's value, which lets the editor open the memory there.
  const std::string result =
      ValueText(Required<std::string>(args, "expression"), Optional<std::string>(args, "context", "watch"), address, error);
  if (result.empty()) return Refuse(request, error);
  Reply(request, {{"result", result}, {"variablesReference", 0}, {"memoryReference", Reference(address)}});
}

// A zqtran expression; "EXPR,b", "EXPR,w" read the byte or the word at that
// address; a hover or a log message over a variable in RAM shows what it holds.
std::string Session::ValueText(std::string expression, const std::string& context, uint16_t& address, std::string& error) {
  Debugger& d = *debugger_;
  int width = 0;
  // The form is a comma and one letter at the very end: "TABLE+4,w" becomes "TABLE+4" with width
  // 2. Other endings are left in the text for the evaluator to judge.
  if (expression.size() > 2 && expression[expression.size() - 2] == ',') {
    const char form = static_cast<char>(std::tolower(expression.back()));
    if (form == 'b' || form == 'w') {
      width = form == 'b' ? 1 : 2;
      expression.resize(expression.size() - 2);
    }
  }
  uint16_t value = 0;
  if (!d.Evaluate(expression, value, error)) return "";
  // The whole expression must be the name of a variable; "COUNT+1" is not one, so a hover over it
  // shows the sum and not a byte of memory.
  const bool variable = std::any_of(variables_.begin(), variables_.end(), [&](const zqdis::Symbol& s) { return s.name == expression; });
  if (width == 0 && (context == "hover" || context == "log") && variable) width = 1;
  std::string result;
  address = value;
  // A log line gets the bare value, as it is set into running text; elsewhere the address or the
  // decimal value follows, as in "$B600 (46592)".
  const std::string at = context == "log" ? "" : " at " + Hex(address, 4);
  if (width == 1) result = Hex(zqsim::PeekByte(d.Simulated(), address), 2) + at;
  else if (width == 2)
    result = Hex(zqsim::PeekByte(d.Simulated(), address) << 8 | zqsim::PeekByte(d.Simulated(), static_cast<uint16_t>(address + 1)), 4) + at;
  else result = Hex(value, value > 0xFF ? 4 : 2) + (context == "log" ? "" : " (" + std::to_string(value) + ")");
  return result;
}

void Session::ReadMemory(const json& request, const json& args) {
  Debugger& d = Running(request);
  uint16_t base = 0;
  if (!ParseReference(Required<std::string>(args, "memoryReference"), base)) return Refuse(request, "readMemory: not an address");
  // Worked out in 64 bits because an offset can lead below 0 or past the end of memory, which a
  // 16-bit address could not show.
  const int64_t start = static_cast<int64_t>(base) + Optional<int64_t>(args, "offset", 0);
  const int64_t count = Optional<int64_t>(args, "count", 0);
  if (count < 0) return Refuse(request, "readMemory: a negative count");
  // The part outside the 64K is cut off at both ends: 32 bytes from $FFF0 give 16 bytes, and the
  // other 16 are reported as unreadable.
  const int64_t first = std::clamp<int64_t>(start, 0, 0x10000), last = std::clamp<int64_t>(start + count, 0, 0x10000);
  std::vector<uint8_t> bytes;
  for (int64_t a = first; a < last; ++a) bytes.push_back(zqsim::PeekByte(d.Simulated(), static_cast<uint16_t>(a)));
  // A start past the end is clamped to 0x10000, which does not fit an address, so 0xFFFF is given
  // instead with no data.
  json body = {{"address", Reference(static_cast<uint16_t>(std::min<int64_t>(first, 0xFFFF)))}, {"data", Base64(bytes)}};
  if (count > last - first) body["unreadableBytes"] = count - (last - first);
  Reply(request, body);
}

void Session::WriteMemory(const json& request, const json& args) {
  Debugger& d = Running(request);
  uint16_t base = 0;
  if (!ParseReference(Required<std::string>(args, "memoryReference"), base)) return Refuse(request, "writeMemory: not an address");
  const int64_t start = static_cast<int64_t>(base) + Optional<int64_t>(args, "offset", 0);
  std::vector<uint8_t> bytes;
  if (!FromBase64(Required<std::string>(args, "data"), bytes)) return Refuse(request, "writeMemory: the data is not base64");
  // The whole range is tested before the first byte is written, so a block that would run past the
  // end changes nothing.
  if (start < 0 || start + static_cast<int64_t>(bytes.size()) > 0x10000) return Refuse(request, "writeMemory: beyond the memory");
  // Writing stops at the first address that takes no byte. If some bytes went in before it, the
  // answer is a success with their number; if none did, it is a refusal. Empty data succeeds with
  // 0.
  size_t written = 0;
  for (; written < bytes.size(); ++written)
    if (!zqdbg::WriteMemory(d.Simulated(), static_cast<uint16_t>(start + static_cast<int64_t>(written)), bytes[written])) break;
  d.Changed();
  if (written < bytes.size() && written == 0) return Refuse(request, "writeMemory: no memory at " + Hex(static_cast<uint16_t>(start), 4));
  Reply(request, {{"offset", 0}, {"bytesWritten", written}});
}

void Session::Disassemble(const json& request, const json& args) {
  Debugger& d = Running(request);
  uint16_t base = 0;
  if (!ParseReference(Required<std::string>(args, "memoryReference"), base)) return Refuse(request, "disassemble: not an address");
  const int64_t at = static_cast<int64_t>(base) + Optional<int64_t>(args, "offset", 0);
  const int64_t skip = Optional<int64_t>(args, "instructionOffset", 0);
  const int64_t count = Required<int64_t>(args, "instructionCount");
  // More lines than there are addresses are never needed, and the bound keeps the padded answer
  // from growing without limit.
  if (count < 0 || count > 0x10000) return Refuse(request, "disassemble: instructionCount out of range");
  const bool names = Optional<bool>(args, "resolveSymbols", true);
  // Instructions before `at`: decoded from far enough back that the code falls into step.
  std::vector<int64_t> starts;
  // Three bytes are allowed for each instruction wanted before `at`, and eight more to fall into
  // step. With `at` $B600 and an offset of -2 decoding begins at $B5F2.
  int64_t from = std::max<int64_t>(0, at + std::min<int64_t>(skip, 0) * 3 - 8);
  if (at < 0 || at > 0xFFFF) from = std::clamp<int64_t>(at, 0, 0xFFFF);
  const int64_t wanted = std::max<int64_t>(0, skip) + count;
  std::vector<int64_t> before;
  for (int64_t a = from; a < at && a <= 0xFFFF;) {
    before.push_back(a);
    a += zqsim::DecodeAt(d.Simulated(), static_cast<uint16_t>(a)).length;
  }
  const size_t back = static_cast<size_t>(std::max<int64_t>(0, -skip));
  const size_t keep = std::min(back, before.size());
  json out = json::array();
  for (size_t i = keep; i < back; ++i) out.push_back({{"address", Reference(0)}, {"instruction", "??"}, {"presentationHint", "invalid"}});
  starts.assign(before.end() - static_cast<std::ptrdiff_t>(keep), before.end());
  // Collects enough to cover both the instructions to be skipped and those to be shown. With an
  // offset of -2 and a count of 4, two starts come from before and four from here; the output loop
  // ends after the first four of these six.
  for (int64_t a = std::clamp<int64_t>(at, 0, 0x10000), n = 0; n < wanted && a <= 0xFFFF; ++n) {
    starts.push_back(a);
    a += zqsim::DecodeAt(d.Simulated(), static_cast<uint16_t>(a)).length;
  }
  if (skip > 0) starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(keep), starts.begin() + static_cast<std::ptrdiff_t>(std::min<int64_t>(keep + skip, starts.size())));
  zqdis::TextStyle style;
  if (names) style.names = &d.Names();
  // A value no file index is expected to have, so the first line with a known place carries its
  // location. After that the location is sent only when the file changes.
  uint32_t lastFile = UINT32_MAX;
  for (int64_t a : starts) {
    if (static_cast<int64_t>(out.size()) >= count) break;
    const uint16_t address = static_cast<uint16_t>(a);
    const zqdis::Instruction i = zqsim::DecodeAt(d.Simulated(), address);
    std::string bytes;
    for (int b = 0; b < i.length; ++b) bytes.append(b ? " " : "").append(zq::HexText(zqsim::PeekByte(d.Simulated(), static_cast<uint16_t>(address + b)), 2));
    json line = {{"address", Reference(address)}, {"instructionBytes", bytes}, {"instruction", zqdis::InstructionText(i, style)}};
    if (const zqdis::Symbol* s = d.Symbols().ForValue(address)) line["symbol"] = s->name;
    const SourcePlace place = d.PlaceOf(address, true);
    if (place.Known()) {
      if (place.file != lastFile) line["location"] = SourceOf(place);
      lastFile = place.file;
      line["line"] = Line(place.line);
    }
    out.push_back(line);
  }
  while (static_cast<int64_t>(out.size()) < count) out.push_back({{"address", Reference(0xFFFF)}, {"instruction", "??"}, {"presentationHint", "invalid"}});
  Reply(request, {{"instructions", out}});
}

void Session::LoadedSources(const json& request, const json&) {
  Debugger& d = Running(request);
  json sources = json::array();
  // Without a line table the answer is an empty list and not an error.
  if (const SourceMap* lines = d.Lines())
    for (uint32_t f = 0; f < lines->files.size(); ++f) sources.push_back(SourceOf({f, 1}));
  Reply(request, {{"sources", sources}});
}

void Session::SourceRequest(const json& request, const json& args) {
  Running(request);
  const json source = Optional<json>(args, "source", json::object());
  const std::string path = Optional<std::string>(source, "path", "");
  // The path must equal one that SourcePath gives, letter for letter; this is the form the editor
  // has received in stack frames and in the list of sources.
  const SourceMap* lines = debugger_->Lines();
  bool known = false;
  if (lines != nullptr)
    for (uint32_t f = 0; f < lines->files.size(); ++f) known = known || SourcePath(f) == path;
  // Only the program's own sources are served, never any file the client names.
  if (!known) return Refuse(request, "source: not a source of the program: " + path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Refuse(request, "source: cannot read " + path);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  Reply(request, {{"content", text}, {"mimeType", "text/x-zq4729-asm"}});
}

// --- The reader thread ----------------------------------------------------

// `stopFd` becomes readable when the session has ended without the reader.
void ReadRequests(int fd, int signalFd, int stopFd, Inbox& inbox, Session& session) {
  // Keeps the part of a message that has come so far, as a read may end in the middle of one or
  // bring several at once.
  MessageReader reader;
  char buffer[65536];
  for (;;) {
    pollfd waits[3] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    // A negative signalFd means that there is none, and the third entry is left out. The wait is
    // without limit unless a pause is still outstanding, when it ends after 20 ms so that the
    // pause can be repeated.
    const int ready = ::poll(waits, signalFd >= 0 ? 3 : 2, session.PauseOutstanding() ? kPauseRepeatMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      session.RepeatPause();
      continue;
    }
    // Looked at first: the session is over, so data or signals that are ready as well no longer
    // matter.
    if (waits[1].revents != 0) return;
    if (signalFd >= 0 && (waits[2].revents & POLLIN)) {
      signalfd_siginfo info;
      const bool read = ::read(signalFd, &info, sizeof info) > 0;
      // Before the push: the session may be inside a run and would not come to the inbox until
      // that stops.
      session.Interrupted();
      inbox.Push({ReadResult::Broken, nullptr, read ? "was interrupted by a signal" : "lost its signals", true});
      return;
    }
    // Any event counts here, not just POLLIN: a closed peer may show as a hang-up alone, and the
    // read below then returns 0 and ends the session.
    if (waits[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      session.Interrupted();
      inbox.Push({ReadResult::Broken, nullptr, n == 0 ? "ended without a disconnect" : "cannot be read"});
      return;
    }
    reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    // Takes out all complete messages before the next poll, which sees only what is still in the
    // descriptor and not what the reader already holds.
    for (;;) {
      Incoming in;
      in.kind = reader.Next(in.message, in.error);
      if (in.kind == ReadResult::NeedMore) break;
      // Counted before it is pushed. The other way round, the session could serve the message
      // before it was counted, and Serve could let the program go on past one that waits.
      if (in.kind == ReadResult::Message) session.Arrived(in.message);
      if (in.kind == ReadResult::Broken) session.Interrupted();
      const bool broken = in.kind == ReadResult::Broken;
      // Worked out before the push, which moves the message away.
      const bool disconnect = in.kind == ReadResult::Message && in.message.value("command", "") == "disconnect";
      inbox.Push(std::move(in));
      // After a disconnect nothing more is read: the session answers it and returns, and the
      // thread is ready to be joined.
      if (broken || disconnect) return;
    }
  }
}

}  // namespace

int RunAdapter(Launcher& launcher, int inFd, int outFd, int signalFd) {
  // These three must outlive the reader thread, which holds references to two of them; hence the
  // join before the return on the normal path.
  Inbox inbox;
  Outbox out(outFd);
  Session session(launcher, inbox, out);
  // Its reading end wakes the reader from a poll that has no time limit when the session ends for
  // a reason the reader does not know of, such as a failed write.
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "zqsim: cannot make a pipe: %s\n", std::strerror(errno));
    return 2;
  }
  // std::thread copies its arguments, so the inbox and the session are wrapped in std::ref to be
  // shared.
  std::thread reader(ReadRequests, inFd, signalFd, stop[0], std::ref(inbox), std::ref(session));
  const int status = session.Serve();
  // The reader ends by itself after a disconnect, a signal or the stream's
  // end; after a failed write it is told to.
  const char end = 0;
  // The byte's value does not matter, only that the pipe becomes readable. If it cannot be
  // written, shutting down a socket input makes the reader's poll return as well.
  if (::write(stop[1], &end, 1) < 0) ::shutdown(inFd, SHUT_RDWR);
  reader.join();
  ::close(stop[0]);
  ::close(stop[1]);
  return status;
}

// Serves a single client. -1 with `error` filled means that no session took place; otherwise the
// session's own status is returned.
int RunAdapterOnPort(Launcher& launcher, int port, int signalFd, std::string& error) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = std::string("cannot open a socket: ") + std::strerror(errno);
    return -1;
  }
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Bound to the loopback address, so only programs on this machine can connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname replaces `address` by the one really in use. With port 0 the system picks a free
  // port, and the message below must name that one for the editor to find it.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(listener);
    return -1;
  }
  std::fprintf(stderr, "zqsim: debug adapter listening on port %d\n", ntohs(address.sin_port));
  // Whoever started the adapter may be waiting for this line before it connects.
  std::fflush(stderr);
  int client = -1;
  for (;;) {
    // A signal ends the wait for a client as it would end the session.
    pollfd waits[2] = {{listener, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (::poll(waits, signalFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (signalFd >= 0 && (waits[1].revents & POLLIN)) {
      // Set by hand so that the error text below gives an interruption as the reason why no client
      // came.
      errno = EINTR;
      break;
    }
    if (waits[0].revents == 0) continue;
    client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // An accept interrupted by a signal is tried again; any other failure ends the wait with
    // client still negative.
    if (client >= 0 || errno != EINTR) break;
  }
  ::close(listener);
  if (client < 0) {
    error = std::string("no client connected: ") + std::strerror(errno);
    return -1;
  }
  // One socket carries both directions, so the same descriptor is given for input and output.
  const int status = RunAdapter(launcher, client, client, signalFd);
  ::close(client);
  return status;
}

}  // namespace zqdbg
