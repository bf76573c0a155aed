#include "app/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSettings>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Config.h"
#include "app/CrashHandler.h"
#include "app/DialogPlacement.h"
#include "app/Dialogs.h"
#include "app/Languages.h"
#include "app/Launcher.h"
#include "app/MainFrame.h"
#include "app/Messages.h"
#include "app/UserFolders.h"
#include "core/Texts.h"
#include "platform/AskingUser.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "platform/Session.h"

// The resources (text tables, icon, user guide) live in a static library:
// they are registered explicitly.
static void InitAppResources() { Q_INIT_RESOURCE(app); }

namespace tarnwick::app {

namespace {

// SIGTERM and SIGINT end the worker through its event loop, so the last
// log lines are written. The event loops are left directly: a signal is
// not a click on the close button, and the browser page's "leave the
// results?" question would keep the worker alive (and the launcher's
// restart waiting).
int gQuitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gQuitPipe[1], &byte, 1);
}

void InstallQuitSignals(QApplication& application) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gQuitPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gQuitPipe[0], QSocketNotifier::Read, &application);
  QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
    char byte;
    [[maybe_unused]] const ssize_t n = read(gQuitPipe[0], &byte, 1);
    WriteLog(2, "asked to end");
    QCoreApplication::exit(0);
  });
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void SetUpApplication(QApplication& application) {
  CentreDialogsOverParents(application);
  QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
  QApplication::setWindowIcon(ProgramIcon());
  ChooseIconTheme();
}

// Messages of a process that has no supervised log: the state folder's
// tarnwick.log, and stderr for whoever started it from a terminal.
void LogInvalidArgument() {
  const char* text = "Invlidate command line param.";
  if (platform::MakeStateFolder() == 0) {
    const std::string path = platform::StateFolder() + "/tarnwick.log";
    InitLog(path.c_str(), 2, kLogSinkFile);
    platform::GiveToAskingUser(path);
  } else {
    DisableLog();
  }
  WriteLog(4, "%s", text);
  std::fprintf(stderr, "tarnwick: %s\nUsage: tarnwick [-run | -report]\n", text);
}

}  // namespace

ProcessRole RoleOf(int argc, char** argv) {
  if (argc < 2) return ProcessRole::Launcher;
  if (std::strcmp(argv[1], "-run") == 0) return ProcessRole::Worker;
  if (std::strcmp(argv[1], "-report") == 0) return ProcessRole::Report;
  return ProcessRole::Invalid;
}

int RunWorker(int argc, char** argv) {
  platform::NamedLock workerLock;
  const bool alreadyRunning = workerLock.Acquire(kWorkerMutexName) == platform::NamedLock::Result::AlreadyHeld;
  if (alreadyRunning) {
    // Opening the shared block empties it, which would lose the running
    // worker's text that the launcher has not saved yet: a second worker
    // stays off the log.
    DisableLog();
  } else {
    UseSessionLogNames();
    InitLogW(u"", 2, kLogSinkMapping);
    InstallCrashHandler();
  }

  QApplication application(argc, argv);
  SetUpApplication(application);
  QSettings settings = ProgramSettings();
  // The saved language (or the system's) from the start.
  TextCatalog::Instance().SelectLanguage(0, settings);
  if (alreadyRunning) {
    ShowMessage(LoadText(kTextAlreadyRunning), MessageIcon::Information);
    return kExitAlreadyRunning;
  }
  InstallQuitSignals(application);
  WriteLog(2, "%s %s started (process %d, language %s)", GetConfig().GetProductName().toUtf8().constData(),
           TARNWICK_VERSION_TEXT, static_cast<int>(getpid()), TextCatalog::Instance().code().toUtf8().constData());

  CPhotoMainFrame frame;
  frame.show();
  const int result = application.exec();
  WriteLog(2, "main window closed");
  return result;
}

void InitResources() {
  InitAppResources();
  // The engine's shown texts (list buttons, type names, made-up folders)
  // in the interface language.
  SetInterfaceTextLookup([](int id) { return LoadText(id).toStdU16String(); });
}

void ChooseIconTheme() {
  const QString name = QIcon::themeName();
  if (name.isEmpty() || name == QLatin1String("hicolor")) QIcon::setThemeName(QStringLiteral("Adwaita"));
}

int RunProcess(int argc, char** argv) {
  InitResources();
  switch (RoleOf(argc, argv)) {
    case ProcessRole::Launcher:
      return RunLauncher(argc, argv);
    case ProcessRole::Worker:
      return RunWorker(argc, argv);
    case ProcessRole::Report: {
      DisableLog();
      QApplication application(argc, argv);
      SetUpApplication(application);
      QSettings settings = ProgramSettings();
      TextCatalog::Instance().SelectLanguage(0, settings);
      return RunCrashReport();
    }
    case ProcessRole::Invalid:
      LogInvalidArgument();
      return kExitInvalidArgument;
  }
  return kExitInvalidArgument;
}

}  // namespace tarnwick::app
