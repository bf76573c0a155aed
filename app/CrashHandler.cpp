#include "app/CrashHandler.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "app/Config.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/Messages.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"

namespace tarnwick::app {

namespace {

platform::PreparedEvent gCrashEvent;
// Given back when memory runs out, so that the message box can be built.
char* gReserve = nullptr;
constexpr std::size_t kReserveBytes = 4u << 20;

void OnFatalSignal(int signal) {
  platform::SignalPreparedEvent(gCrashEvent);
  // SA_RESETHAND restored the default action: raising again ends the
  // process the way the signal would have (and leaves a core where the
  // system keeps them).
  raise(signal);
}

void OnOutOfMemory() {
  std::set_new_handler(nullptr);
  delete[] gReserve;
  gReserve = nullptr;
  WriteLog(4, "out of memory");
  ShowMessage(MemoryProblemText(), MessageIcon::Warning);
  std::abort();  // SIGABRT: the handler above signals the launcher
}

}  // namespace

QString MemoryProblemText() { return GetConfig().GetProductName() + QLatin1Char(' ') + LoadText(kTextMemoryProblem); }

void InstallCrashHandler() {
  platform::PrepareEvent(kCrashEventName, gCrashEvent);
  static char* altStack = new char[1 << 16];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = 1 << 16;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &sa, nullptr);
  gReserve = new char[kReserveBytes];
  std::set_new_handler(OnOutOfMemory);
}

}  // namespace tarnwick::app
