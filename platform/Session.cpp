/*
 * Works out the program's per-user folders and object names from the environment and the effective
 * user number. SessionFolder makes and checks its folder on each call; SessionObjectName calls it,
 * so asking for a name can create the folder too. StateFolder only builds a path, which
 * MakeStateFolder then creates.
 */
#include "platform/Session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarnwick::platform {

namespace {

// A folder that exists (made now if missing with mode 0700), belongs to us
// and nobody else may write into.
bool UsablePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path fails the folder test even when
  // it leads to a folder of ours.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string SessionFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path;
  if (runtime != nullptr && runtime[0] == '/') {
    path = runtime;
    path.append("/tarnwick");
  } else {
    path = "/tmp/tarnwick-" + std::to_string(geteuid());
  }
  return UsablePrivateFolder(path) ? path : std::string();
}

std::string SessionObjectName(std::string_view name) {
  // FNV-1a over the folder and the user number.
  std::string key = SessionFolder();
  // The zero byte keeps folder and number apart in the key; with an empty folder the key still
  // holds the number.
  key.push_back('\0');
  key.append(std::to_string(geteuid()));
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016" PRIx64, hash);
  std::string result(name);
  result.append(suffix);
  return result;
}

std::string StateFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::string path(home);
  path.append("/.local/state/tarnwick");
  return path;
}

int MakeStateFolder() {
  const std::string folder = StateFolder();
  if (folder.empty()) return ENOENT;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.value();
  return 0;
}

std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace tarnwick::platform
