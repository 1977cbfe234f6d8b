#include "simulator/dap_launcher.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "debugger/adapter.h"
#include "simulator/debug_target.h"
#include "simulator/program.h"

namespace zqsim {
namespace {

// What the chip sends with no line attached: output events for the editor.
class OutputLine : public Line {
 public:
  explicit OutputLine(zqdbg::ProgramOutput& output) : output_(output) {}
  uint32_t Speed() override { return 0; }
  size_t Receive(uint8_t*, size_t) override { return 0; }
  void Send(uint8_t value) override {
    const char c = static_cast<char>(value);
    output_.Sent(std::string_view(&c, 1));
  }
  bool FarEndOpen() override { return false; }
  WaitResult Wait(int) override { return WaitResult::NoLine; }

 private:
  zqdbg::ProgramOutput& output_;
};

class Launcher : public zqdbg::Launcher {
 public:
  ~Launcher() override { Drop(); }

  bool Launch(const zqdbg::LaunchSettings& settings, zqdbg::ProgramOutput& output, std::string& error) override {
    std::vector<std::string> words = {"zqsim"};
    words.insert(words.end(), settings.options.begin(), settings.options.end());
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const std::optional<Options> parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
    if (!parsed) return false;
    if (parsed->monitor || parsed->dap || !parsed->dapPort.empty() || parsed->help || parsed->version) {
      error = "--monitor, --dap and --help are no launch settings";
      return false;
    }
    Drop();
    run_ = std::make_unique<ProgramRun>();
    line_ = std::make_unique<OutputLine>(output);
    if (!PrepareRun(*parsed, *run_, error, line_.get())) {
      run_.reset();
      return false;
    }
    // SIGTERM and SIGHUP end the whole session: the adapter watches them. A
    // pause wakes a chip asleep on the line with a SIGINT that the line's wait sees.
    run_->sim->signalFd = -1;
    if (!run_->linkText.empty()) output.Sent(run_->linkText);
    target_ = std::make_unique<SimulationTarget>(*run_->sim, run_->sim->hasLine ? run_->signalFd : -1);
    return true;
  }

  zqdbg::Target& Machine() override { return *target_; }

  int Finish(zqdbg::RunEnd end, std::string& report) override {
    if (!run_) return 0;
    FinishRun(*run_->sim);
    return FinishProgramRun(*run_, end, report);
  }

 private:
  // An earlier launch (restart) ends without a report.
  void Drop() {
    std::string report;
    if (run_ && !run_->finished) Finish(zqdbg::RunEnd::Stopped, report);
    target_.reset();
    run_.reset();
    line_.reset();
  }

  std::unique_ptr<ProgramRun> run_;
  std::unique_ptr<OutputLine> line_;
  std::unique_ptr<SimulationTarget> target_;
};

// SIGTERM and SIGHUP end the session cleanly: the files saved. SIGINT is
// blocked too, but left to the run: it is how a pause wakes a chip that
// sleeps on the line (an editor stops its adapter with SIGTERM).
int EndSignals() {
  // A signal ignored by the parent (SIGINT of a job a shell put in the
  // background) would never arrive, not even to wake the line's wait.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  sigdelset(&set, SIGINT);
  return signalfd(-1, &set, SFD_CLOEXEC);
}

}  // namespace

int RunDebugAdapter(const Options& o) {
  // A client gone mid-write is a broken stream, not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const int signals = EndSignals();
  Launcher launcher;
  int status = 0;
  if (o.dap) {
    status = zqdbg::RunAdapter(launcher, STDIN_FILENO, STDOUT_FILENO, signals);
  } else {
    std::string error;
    status = zqdbg::RunAdapterOnPort(launcher, std::stoi(o.dapPort), signals, error);
    if (status < 0) {
      std::fprintf(stderr, "zqsim: %s\n", error.c_str());
      status = 2;
    }
  }
  if (signals >= 0) close(signals);
  return status;
}

}  // namespace zqsim
