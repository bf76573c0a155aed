// The command-line contract: exit codes, one-line errors, info output
// (golden files), log placement. The tool is run as a separate process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "cli/Cli.h"
#include "support/TestSupport.h"

namespace tarnwick::cli {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::TempDir;

CommandResult Cli(std::vector<std::string> args, const std::string& home = {}) {
  std::vector<std::string> argv = {"env"};
  if (!home.empty()) argv.push_back("HOME=" + home);
  argv.push_back(TARNWICK_CLI_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

std::string Golden(const std::string& name) {
  return test::ReadFile(std::filesystem::path(TARNWICK_GOLDEN_DIR) / name);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

bool IsOneErrorLine(const std::string& err) {
  return err.rfind("tarnwick-cli: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

TEST(CliTest, InfoOnImageMatchesGolden) {
  TempDir dir;
  // 20 MiB plus one sector plus a partial sector that is not counted.
  const auto image = dir / "card.img";
  test::WriteFile(image, std::string(20 * 1024 * 1024 + 512 + 100, '\0'));
  const CommandResult r = Cli({"--quiet", "--log", (dir / "log.txt").string(), "info", image.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Replace(Golden("info_image.txt"), "@IMAGE@", image.string()));
  EXPECT_EQ(r.err, "");
}

TEST(CliTest, BadInputAndUsageExitWithTwo) {
  TempDir dir;
  test::WriteFile(dir / "empty.img", "");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string errContains;
  } cases[] = {
      {{"info", (dir / "missing.img").string()}, "No such file"},
      {{"info", dir.path().string()}, "folder"},
      {{"info", (dir / "empty.img").string()}, "empty"},
      {{"info", (dir / "fifo").string()}, "not a disk image"},
      {{}, "no command given"},
      {{"info"}, "SOURCE"},
      {{"info", "a", "b"}, "not expected: b"},
      {{"frobnicate", "x"}, "unknown command 'frobnicate'"},
      {{"--no-such-option", "info", "x"}, "tarnwick-cli: "},
      {{"scan", "x"}, "tarnwick-cli: "},  // not offered yet
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--log", (dir / "log.txt").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = Cli(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(IsOneErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
  }
}

TEST(CliTest, HelpIsNotAnError) {
  const CommandResult r = Cli({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("info"), std::string::npos);

  // --help-all adds every command's own options; --version names the tool.
  const CommandResult all = Cli({"--help-all"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  for (const char* option : {"--raw-result-dir", "--partition", "--json", "--mode"})
    EXPECT_NE(all.out.find(option), std::string::npos) << option;
  EXPECT_EQ(r.out.find("--raw-result-dir"), std::string::npos);
  const CommandResult version = Cli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("tarnwick-cli ") + TARNWICK_VERSION + "\n");
}

TEST(CliTest, LogGoesToStateFolderNeverTheCurrentFolder) {
  TempDir home, cwd, dir;
  test::WriteFile(dir / "card.img", std::string(4096, '\0'));
  const CommandResult r = RunCommand(
      {"env", "-C", cwd.path().string(), "HOME=" + home.path().string(), TARNWICK_CLI_PATH, "info",
       (dir / "card.img").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(home / ".local/state/tarnwick/tarnwick-cli.log"));
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));

  // --log names the file; an unwritable log path does not stop the run and
  // still writes nothing into the current folder.
  const auto named = dir / "named.log";
  EXPECT_EQ(Cli({"--log", named.string(), "info", (dir / "card.img").string()}).exitCode, 0);
  EXPECT_NE(test::ReadFile(named).find("info"), std::string::npos);
  const CommandResult bad = RunCommand({"env", "-C", cwd.path().string(), TARNWICK_CLI_PATH, "--log",
                                        (dir / "no/such/folder/x.log").string(), "info",
                                        (dir / "card.img").string()});
  EXPECT_EQ(bad.exitCode, 0) << bad.err;
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST(CliTest, SigintSetsTheCancelFlag) {
  ResetCancel();
  InstallCancelHandler();
  EXPECT_FALSE(CancelRequested());
  ASSERT_EQ(std::raise(SIGINT), 0);  // handled: the process goes on
  EXPECT_TRUE(CancelRequested());
  ResetCancel();
  signal(SIGINT, SIG_DFL);
}

TEST(CliTest, ProgressLine) {
  const struct {
    std::uint64_t done, total;
    double elapsed;
    std::string expectContains;
  } cases[] = {
      {0, 1000, 0.0, "  0%"},
      {0, 1000, 0.0, "--:-- left"},
      {50'000'000, 100'000'000, 1.0, " 50%"},
      {50'000'000, 100'000'000, 1.0, "50.0 MB/s"},
      {50'000'000, 100'000'000, 1.0, "0:01 left"},
      {100'000'000, 100'000'000, 2.0, "100%"},
      {10'000'000, 7'300'000'000, 1.0, "12:09 left"},
      {1'000'000, 7'300'000'000, 1.0, "2:01:39 left"},
      {200, 100, 1.0, "100%"},  // done past total is clamped
  };
  for (const auto& c : cases) {
    const std::string line = FormatProgressLine("Scanning", c.done, c.total, c.elapsed);
    EXPECT_NE(line.find(c.expectContains), std::string::npos) << line;
    EXPECT_EQ(line.rfind("Scanning [", 0), 0u) << line;
    EXPECT_EQ(line.size(), 78u) << line;
  }
}

}  // namespace
}  // namespace tarnwick::cli
