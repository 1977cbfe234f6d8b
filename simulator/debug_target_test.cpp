// The debugger around zqsim's run: a pause from another thread while the
// chip sleeps on the line, waiting for the loader's boot load, stops the
// command, each time.
#include "simulator/debug_target.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "debugger/debugger.h"
#include "simulator/test_support.h"

namespace zqsim {
namespace {

using Waiting = testing::ScratchFolder;

TEST_F(Waiting, APauseWakesTheLinesWait) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
  const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
  ASSERT_GE(signalFd, 0);
  std::string error;
  std::unique_ptr<PtyLine> line(PtyLine::Create(folder_ + "/ttyZQ", signalFd, error));
  ASSERT_TRUE(line) << error;
  auto sim = std::make_unique<Simulation>();
  ResetChip(sim->chip);
  sim->line = line.get();
  sim->hasLine = true;
  {
    SimulationTarget target(*sim, signalFd);
    zqdbg::Debugger debugger(target);
    for (int round = 0; round < 2; ++round) {
      // Nobody loads a program: only a pause ends the wait. A pause before the
      // command began is not its own, so the other thread asks until it ends.
      std::atomic<bool> done{false};
      std::thread pauser([&] {
        while (!done) {
          debugger.Pause();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      const zqdbg::StopInfo stop = round == 0 ? debugger.Start() : debugger.Continue();
      done = true;
      pauser.join();
      EXPECT_EQ(stop.kind, zqdbg::StopKind::Pause) << stop.text;
      EXPECT_EQ(stop.text, "interrupted");
    }
    // The last pauses' signals, before SIGINT is unblocked again.
    while (target.TakeInterrupt()) {
    }
  }
  line.reset();
  close(signalFd);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace zqsim
