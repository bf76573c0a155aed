#include "platform/AskingUser.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/FileOutput.h"

namespace tarnwick::platform {

namespace {

namespace fs = std::filesystem;

// The user database entry of uid, copied out.
bool LookUp(uid_t uid, AskingUser& user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  user.uid = found->pw_uid;
  user.gid = found->pw_gid;
  user.name = found->pw_name != nullptr ? found->pw_name : "";
  user.home = found->pw_dir != nullptr ? found->pw_dir : "";
  return true;
}

// A decimal user number, nothing else.
bool ParseUid(const char* text, uid_t& uid) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0x7FFFFFFFull) return false;
  uid = static_cast<uid_t>(value);
  return true;
}

}  // namespace

AskingUser FindAskingUser() {
  AskingUser user;
  uid_t asking = 0;
  if (geteuid() == 0 && ParseUid(std::getenv("PKEXEC_UID"), asking) && asking != 0 && LookUp(asking, user)) {
    user.onBehalf = true;
    return user;
  }
  user = AskingUser{};
  if (!LookUp(geteuid(), user)) {
    user.uid = geteuid();
    user.gid = getegid();
  }
  // The running user's own session says where their home is.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') user.home = home;
  user.gid = getegid();
  return user;
}

int GiveToAskingUser(const std::string& path) {
  const AskingUser user = FindAskingUser();
  if (!user.onBehalf) return 0;
  return GiveTo(path, FileOwner{user.uid, user.gid});
}

int MakeFoldersOfAskingUser(const std::string& path) {
  if (path.empty()) return ENOENT;
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = fs::path(path).lexically_normal(); !p.empty() && !fs::exists(fs::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (const int error = GiveToAskingUser(it->string())) return error;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool AskingUserMayWrite(const std::string& path) {
  const AskingUser user = FindAskingUser();
  if (!user.onBehalf) return true;
  // The folder that a write would land in: path, or its nearest existing
  // parent.
  std::error_code ec;
  fs::path folder = fs::path(path).lexically_normal();
  while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.parent_path()) folder = folder.parent_path();
  if (folder.empty()) return false;
  // Everything the child needs is made before it starts.
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) count = 0;
  }
  if (count <= 0) {
    groups.assign(1, user.gid);
    count = 1;
  }
  const std::string target = folder.string();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (setgroups(static_cast<std::size_t>(count), groups.data()) != 0 || setgid(user.gid) != 0 ||
        setuid(user.uid) != 0 || getuid() == 0)
      _exit(2);
    _exit(access(target.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tarnwick::platform
