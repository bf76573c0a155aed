/*
 * Parses the command line, sets up the log and the Ctrl-C handler, and hands control to the one
 * command that was named. Usage errors and help requests return before the log is opened or the
 * handler installed. Ctrl-C only sets a process-wide flag, which long work has to poll through
 * CancelRequested. Progress draws on stderr, apart from the results on the out stream, and the two
 * report functions bracket a command's work: one opens the file, the other fills and closes it.
 */
#include "cli/Cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cli/DfxmlReport.h"
#include "platform/Log.h"
#include "platform/SameStorage.h"

namespace tarnwick::cli {

namespace {

// Relaxed order is enough because the flag stands alone: no other data is published through it.
std::atomic<bool> gCancel{false};

// The tool logs like the program's working process: levels 2 to 4.
constexpr int kCliLogMinLevel = 2;

// Does nothing but store the flag, since a signal handler may call only async-signal-safe
// functions.
extern "C" void OnSigint(int) { gCancel.store(true, std::memory_order_relaxed); }

// Line breaks become spaces and trailing spaces are dropped, so "bad\nvalue\n" gives "bad value".
std::string OneLine(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The first argument that is neither an option nor an option's value: the
// command the user meant.
std::string FirstPositional(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The global option --log takes its value as the next word, which must not pass for a command:
    // "--log x.log scan" yields "scan". The form --log=x.log is skipped by the dash test below.
    if (arg == "--log") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') continue;
    return std::string(arg);
  }
  return {};
}

}  // namespace

void PrintError(const Context& ctx, std::string_view message) {
  *ctx.err << "tarnwick-cli: " << OneLine(message) << '\n';
  ctx.err->flush();
}

void InstallCancelHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the flag is seen
  sigaction(SIGINT, &sa, nullptr);
}

bool CancelRequested() { return gCancel.load(std::memory_order_relaxed); }
void RequestCancel() { gCancel.store(true, std::memory_order_relaxed); }
void ResetCancel() { gCancel.store(false, std::memory_order_relaxed); }

std::string DefaultLogPath() {
  const char* home = std::getenv("HOME");
  // The empty path makes SetUpLog switch logging off.
  if (home == nullptr || *home == '\0') return {};
  return (std::filesystem::path(home) / ".local" / "state" / "tarnwick" / "tarnwick-cli.log").string();
}

void SetUpLog(const GlobalOptions& options) {
  std::string path = options.logFile.empty() ? DefaultLogPath() : options.logFile;
  if (!path.empty() && options.logFile.empty()) {
    // The error_code overload keeps a failure from throwing; whether InitLog can open the file
    // then decides.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  }
  // Without a usable file the log is switched off: it must never fall back
  // to a file in the current folder.
  if (path.empty() || !InitLog(path.c_str(), kCliLogMinLevel, kLogSinkFile)) DisableLog();
}

std::string FormatDuration(double seconds) {
  // Written as a negated comparison so that NaN also ends here. The upper limit keeps the cast
  // below in range.
  if (!(seconds >= 0) || seconds > 99 * 3600.0) return "--:--";
  // Rounds to the nearest second: 59.6 becomes 60 and prints as "1:00".
  const auto total = static_cast<long long>(seconds + 0.5);
  char buf[32];
  if (total >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
  return buf;
}

std::string FormatProgressLine(std::string_view label, std::uint64_t done, std::uint64_t total,
                               double elapsedSeconds, int width, bool bytes) {
  // Keeps total - done from wrapping and the fraction at 1 or less. With a total of 0, done
  // becomes 0 too, giving 0% and "--:--".
  if (done > total) done = total;
  const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
  const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  char tail[96];
  std::string left = "--:--";
  // Assumes the average rate so far continues: 50 MB of 200 MB after 10 s is 5 MB/s, so the other
  // 150 MB need 30 s, shown as "0:30".
  if (rate > 0) left = FormatDuration(static_cast<double>(total - done) / rate);
  if (bytes)
    std::snprintf(tail, sizeof tail, " %3d%% %7.1f MB/s %s left", static_cast<int>(fraction * 100), rate / 1e6,
                  left.c_str());
  else
    std::snprintf(tail, sizeof tail, " %3d%% %8.0f/s %s left", static_cast<int>(fraction * 100), rate, left.c_str());
  std::string head(label);
  head += " [";
  // The bar takes what the label, brackets and tail leave of the width. "Scanning" in 78 columns
  // with a 27-character tail leaves 78 - 10 - 1 - 27 = 40. The minimum of 10 can make the line
  // longer than width.
  int barWidth = width - static_cast<int>(head.size()) - 1 - static_cast<int>(std::char_traits<char>::length(tail));
  if (barWidth < 10) barWidth = 10;
  const int filled = static_cast<int>(fraction * barWidth);
  std::string line = head;
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(barWidth - filled), ' ');
  line += ']';
  line += tail;
  return line;
}

Progress::Progress(const GlobalOptions& options, std::string label, std::uint64_t total, bool bytes)
    : enabled_(!options.quiet && isatty(STDERR_FILENO) == 1),
      bytes_(bytes),
      label_(std::move(label)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Update(std::uint64_t done) {
  // Stored even when nothing is drawn, so Finish can show the final value that the 200 ms limit
  // held back.
  last_ = done;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first update of a stage passes at once because drawn_ is still false.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  Draw(done);
}

void Progress::Draw(std::uint64_t done) {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = FormatProgressLine(label_, done, total_, elapsed, 78, bytes_);
  // The carriage return overwrites the previous line without erasing it. This works because the
  // bar absorbs changes in the tail's length, keeping the line at 78 columns.
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Restart(std::string label, std::uint64_t total) {
  // Must come first: it draws the old stage's last state, which needs the old label and total.
  Finish();
  label_ = std::move(label);
  total_ = total;
  last_ = 0;
  start_ = std::chrono::steady_clock::now();
  lastDraw_ = start_;
}

void Progress::Finish() {
  // Makes a second call harmless, such as the destructor's after an explicit Finish.
  if (!enabled_ || !drawn_) return;
  Draw(last_);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  drawn_ = false;
}

bool OpenReport(const Context& ctx, const std::string& source, const std::string& path, std::ofstream& report) {
  std::string how;
  if (platform::DestinationOnSource(source, path, &how)) {
    PrintError(ctx, "report '" + path + "' " + how +
                        ": writing it could overwrite the lost files; choose a file on another drive");
    return false;
  }
  // Cleared so that an older error is not reported as the reason when open fails without setting
  // errno.
  errno = 0;
  report.open(path, std::ios::binary | std::ios::trunc);
  if (report.is_open()) return true;
  const int error = errno;
  const std::string reason = error != 0 ? std::strerror(error) : "cannot open it";
  PrintError(ctx, "cannot write the report '" + path + "': " + reason);
  return false;
}

bool FinishReport(const Context& ctx, const std::string& path, std::ofstream& report, const std::string& document) {
  if (!document.empty()) {
    report.write(document.data(), static_cast<std::streamsize>(document.size()));
    // Closing flushes the stream's buffer, so a write error such as a full disk may appear only
    // now; fail() is therefore tested afterwards.
    report.close();
    if (!report.fail()) return true;
  }
  PrintError(ctx, "cannot write the report '" + path + "'" + (document.empty() ? ": the XML writer failed" : ""));
  return false;
}

int Run(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  ctx.commandLine = JoinCommandLine(argc, argv);

  CLI::App app{"Tarnwick Photo Recovery: finds and recovers lost photos and files.", "tarnwick-cli"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Usage of every command");
  app.set_version_flag("--version", std::string("tarnwick-cli ") + TARNWICK_VERSION, "Print the version and exit");
  app.add_flag("--quiet,-q", ctx.global.quiet, "No progress display");
  app.add_option("--log", ctx.global.logFile, "Log file (default ~/.local/state/tarnwick/tarnwick-cli.log)");

  std::vector<Command> commands;
  commands.push_back(AddInfoCommand(app));
  commands.push_back(AddDevicesCommand(app));
  commands.push_back(AddPartitionsCommand(app));
  commands.push_back(AddScanCommand(app));
  commands.push_back(AddRecoverCommand(app));

  // The help and version exceptions derive from ParseError, so their handlers must stand before
  // it.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp& e) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    out << "tarnwick-cli " << TARNWICK_VERSION << '\n';
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // CLI11's own message is used only when the command is known. A mistyped "scna" is reported as
    // an unknown command instead.
    const std::string command = FirstPositional(argc, argv);
    bool known = false;
    for (const Command& c : commands) known = known || c.app->get_name() == command;
    if (command.empty())
      PrintError(ctx, "no command given (see tarnwick-cli --help)");
    else if (!known)
      PrintError(ctx, "unknown command '" + command + "' (see tarnwick-cli --help)");
    else
      PrintError(ctx, std::string(e.what()) + " (see tarnwick-cli --help)");
    return kExitBadInput;
  }

  // Waits for parsing because --log may name the file.
  SetUpLog(ctx.global);
  InstallCancelHandler();
  for (Command& command : commands) {
    if (!command.app->parsed()) continue;
    WriteLog(2, "tarnwick-cli %s", command.app->get_name().c_str());
    return command.run(ctx);
  }
  PrintError(ctx, "no command given (see tarnwick-cli --help)");
  return kExitBadInput;
}

}  // namespace tarnwick::cli
