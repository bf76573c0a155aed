#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <chrono>
#include <thread>

extern char** environ;

namespace tarnwick::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Recovered files may have lost their write permission; give it back so
  // the folder can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

namespace {

std::string DrainFd(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return s;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input) {
  CommandResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return result;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = write(inPipe[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(inPipe[1]);
  });
  std::thread errReader([&] { result.err = DrainFd(errPipe[0]); });
  result.out = DrainFd(outPipe[0]);
  errReader.join();
  writer.join();
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool IsRoot() { return geteuid() == 0; }

CommandResult MakeImage(const std::string& img, const std::string& script) {
  return RunCommand({"sh", "-c", "IMG='" + img + "'; " + script + " >/dev/null 2>&1"});
}

int PiecesOnCard(const std::string& img, const std::string& inode) {
  const CommandResult r = RunCommand({"istat", img, inode});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::size_t at = r.out.find("Sectors:");
  if (at == std::string::npos) return 0;
  std::istringstream in(r.out.substr(at + 8));
  long long previous = -2;
  int pieces = 0;
  for (long long s; in >> s;) {
    if (s == 0) continue;  // the padding of the last line
    if (s != previous + 1) ++pieces;
    previous = s;
  }
  return pieces;
}

std::uint64_t CapturedNumber(const std::string& text, const char* pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return UINT64_MAX;
  return std::stoull(m[1]);
}

std::vector<FlsEntry> ListWithFls(const std::filesystem::path& image) {
  std::vector<FlsEntry> entries;
  const CommandResult fls = RunCommand({"fls", "-r", "-p", image.string()});
  if (fls.exitCode != 0) return entries;
  std::size_t from = 0;
  while (from < fls.out.size()) {
    std::size_t end = fls.out.find('\n', from);
    if (end == std::string::npos) end = fls.out.size();
    const std::string line = fls.out.substr(from, end - from);
    from = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab < 2) continue;
    FlsEntry e;
    const std::string head = line.substr(0, tab - 1);  // without the ':'
    e.type = head.substr(0, head.find(' '));
    e.deleted = head.find(" * ") != std::string::npos;
    e.address = head.substr(head.rfind(' ') + 1);
    e.path = line.substr(tab + 1);
    entries.push_back(e);
  }
  return entries;
}

LoopDevice::LoopDevice(const std::filesystem::path& image, bool partitions, unsigned sectorBytes) {
  if (!IsRoot()) return;
  std::vector<std::string> argv = {"losetup", "--find", "--show", "--read-only"};
  if (partitions) argv.push_back("--partscan");
  if (sectorBytes != 0) argv.insert(argv.end(), {"--sector-size", std::to_string(sectorBytes)});
  argv.push_back(image.string());
  CommandResult r = RunCommand(argv);
  if (r.exitCode != 0) return;
  std::string dev = r.out;
  while (!dev.empty() && (dev.back() == '\n' || dev.back() == '\r')) dev.pop_back();
  device_ = dev;
  if (partitions) {
    // Some kernels leave the partition table to user space: ask partx.
    const std::string first = device_ + "p1";
    if (!std::filesystem::exists(first)) RunCommand({"partx", "--add", device_});
    for (int i = 0; i < 20 && !std::filesystem::exists(first); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

LoopDevice::~LoopDevice() {
  if (!device_.empty()) RunCommand({"losetup", "--detach", device_});
}

std::vector<std::filesystem::path> CopyFixtures(const std::filesystem::path& fixtures,
                                                const std::vector<std::string>& names,
                                                const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> copies;
  for (const std::string& name : names) {
    const std::filesystem::path from = fixtures / name;
    std::filesystem::path to = folder / from.filename();
    std::error_code error;
    if (to.extension() == ".xz") {
      to.replace_extension();
      if (RunCommand({"sh", "-c", "xz -dc '" + from.string() + "' > '" + to.string() + "'"}).exitCode != 0) return {};
    } else if (!std::filesystem::copy_file(from, to, error)) {
      return {};
    }
    copies.push_back(to);
  }
  return copies;
}

std::string MakeFormattedCard(const std::filesystem::path& image, const std::vector<std::filesystem::path>& files,
                              const std::string& size) {
  const std::string img = image.string();
  std::string make = "truncate -s " + size + " '" + img + "' && mkfs.fat -F 32 -n CARD '" + img +
                     "' >/dev/null && mcopy -i '" + img + "'";
  for (const std::filesystem::path& f : files) make += " '" + f.string() + "'";
  make += " ::/ && mkfs.fat -F 32 -n CARD '" + img + "' >/dev/null";  // quick format
  const CommandResult made = RunCommand({"sh", "-c", make});
  return made.exitCode == 0 ? std::string() : made.err + " (exit " + std::to_string(made.exitCode) + ")";
}

TempUser::TempUser() {
  static int made = 0;
  name_ = "twkt" + std::to_string(getpid()) + "n" + std::to_string(made++);
  home_ = base_.path() / "home";
  chmod(base_.path().c_str(), 0755);
  const CommandResult r = RunCommand({"useradd", "--create-home", "--home-dir", home_.string(), "--user-group",
                                      "--shell", "/usr/sbin/nologin", name_});
  const passwd* entry = r.exitCode == 0 ? getpwnam(name_.c_str()) : nullptr;
  if (entry == nullptr) {
    error_ = "useradd: " + std::to_string(r.exitCode) + " " + r.err;
    if (r.exitCode == 0) RunCommand({"userdel", name_});
    return;
  }
  uid_ = entry->pw_uid;
  gid_ = entry->pw_gid;
}

TempUser::~TempUser() {
  if (ok()) RunCommand({"userdel", name_});
}

}  // namespace tarnwick::test
