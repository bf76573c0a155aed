// Machinery shared by the commands of tarnwick-cli: exit codes, the one-line
// error format, Ctrl-C cancellation, terminal progress and the log set-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tarnwick::cli {

// Exit codes every command keeps (scripts rely on them).
enum ExitCode : int {
  kExitOk = 0,           // done, also when nothing was found
  kExitSomeFailed = 1,   // done, but some files could not be recovered
  kExitBadInput = 2,     // usage error or bad input
  kExitCancelled = 130,  // cancelled by Ctrl-C
};

// Options given before the command.
struct GlobalOptions {
  bool quiet = false;
  std::string logFile;  // empty: the default log under ~/.local/state
};

// What a command gets when it runs.
struct Context {
  GlobalOptions global;
  std::ostream* out = nullptr;  // results
  std::ostream* err = nullptr;  // errors and per-file reports
  std::string commandLine;      // the whole command line, for reports
};

// Writes "tarnwick-cli: MESSAGE" as one line on the error stream.
void PrintError(const Context& ctx, std::string_view message);

// Ctrl-C: the first SIGINT sets the cancel flag that long work polls; what
// was written so far stays. The handler is installed once per process.
void InstallCancelHandler();
bool CancelRequested();
void RequestCancel();  // what the handler does; also for tests
void ResetCancel();

// Default log file: $HOME/.local/state/tarnwick/tarnwick-cli.log (never the
// current folder, which may be the card being recovered). Empty when HOME is unset.
std::string DefaultLogPath();
// Opens the log for this run (creating the folder of the default path).
// When the file cannot be created, logging is switched off rather than
// falling back to a file in the current folder.
void SetUpLog(const GlobalOptions& options);

// One line of terminal progress: bar, percent, rate and time left. The
// rate is in MB/s when the units are bytes, else in units per second.
std::string FormatProgressLine(std::string_view label, std::uint64_t done, std::uint64_t total,
                               double elapsedSeconds, int width = 78, bool bytes = true);
// "1:02:03" / "2:03" style durations for time left.
std::string FormatDuration(double seconds);

// Progress on stderr, drawn only when stderr is a terminal and --quiet is
// not given; redrawn at most every 200 ms.
class Progress {
 public:
  Progress(const GlobalOptions& options, std::string label, std::uint64_t total, bool bytes = true);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(std::uint64_t done);
  void SetTotal(std::uint64_t total) { total_ = total; }
  void SetLabel(std::string label) { label_ = std::move(label); }
  // Starts over with another label and range (a new stage of a tree build).
  void Restart(std::string label, std::uint64_t total);
  void Finish();
  bool Enabled() const { return enabled_; }

 private:
  void Draw(std::uint64_t done);
  bool enabled_;
  bool bytes_;
  bool drawn_ = false;
  std::string label_;
  std::uint64_t total_;
  std::uint64_t last_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// A command: its CLI11 subcommand and what runs once the whole command line
// has been parsed. Each command lives in a file of its own.
struct Command {
  CLI::App* app = nullptr;
  std::function<int(Context&)> run;
};
Command AddInfoCommand(CLI::App& app);
Command AddDevicesCommand(CLI::App& app);
Command AddPartitionsCommand(CLI::App& app);
Command AddScanCommand(CLI::App& app);
Command AddRecoverCommand(CLI::App& app);

// --report FILE of scan and recover: opened (created or emptied) before any
// scanning, so that a path that cannot be written ends the command with
// exit status 2 at once; false then, with the message printed. A FILE
// stored on source is refused before it is touched.
bool OpenReport(const Context& ctx, const std::string& source, const std::string& path, std::ofstream& report);
// Writes the finished document into the opened report; false, with the
// message printed, when that fails.
bool FinishReport(const Context& ctx, const std::string& path, std::ofstream& report, const std::string& document);

// Runs the whole command line; returns the process exit code.
int Run(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tarnwick::cli
