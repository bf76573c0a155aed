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

#include "platform/AskingUser.h"

namespace tarnwick::platform {

namespace {

// A folder of owner that exists (made now if missing with mode 0700 and
// given to the asking user), and nobody else may write into.
bool UsablePrivateFolder(const std::string& path, uid_t owner) {
  if (mkdir(path.c_str(), 0700) == 0) {
    if (GiveToAskingUser(path) != 0) return false;
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != owner) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder that exists and belongs to owner (a runtime folder).
bool OwnedFolder(const char* path, uid_t owner) {
  struct stat st {};
  return path != nullptr && path[0] == '/' && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner;
}

// Characters of a display name that may stand in a file name.
std::string Sanitised(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-';
    out.push_back(plain ? c : '_');
  }
  return out;
}

}  // namespace

std::string DisplayKey() {
  if (const char* x11 = std::getenv("DISPLAY"); x11 != nullptr && *x11 != '\0') {
    // ":0" and ":0.0" are one display: the screen number goes.
    std::string display(x11);
    const std::size_t colon = display.rfind(':');
    const std::size_t dot = display.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) display.resize(dot);
    return "display" + Sanitised(display);
  }
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != '\0')
    return "wayland_" + Sanitised(wayland);
  return "console";
}

std::string SessionFolder() {
  // The asking user's runtime folder: the session's own, else the one the
  // system keeps for them (pkexec clears XDG_RUNTIME_DIR, while the
  // launcher that asked for root still has it: both come to the same).
  const AskingUser user = FindAskingUser();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string system = "/run/user/" + std::to_string(user.uid);
  std::string base;
  if (OwnedFolder(runtime, user.uid)) {
    base = std::string(runtime) + "/tarnwick";
  } else if (runtime == nullptr && OwnedFolder(system.c_str(), user.uid)) {
    base = system + "/tarnwick";
  } else {
    base = "/tmp/tarnwick-" + std::to_string(user.uid);
  }
  if (!UsablePrivateFolder(base, user.uid)) return {};
  const std::string path = base + "/" + DisplayKey();
  return UsablePrivateFolder(path, user.uid) ? path : std::string();
}

std::string SessionObjectName(std::string_view name) {
  // FNV-1a over the folder and the user number.
  std::string key = SessionFolder();
  key.push_back('\0');
  key.append(std::to_string(FindAskingUser().uid));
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
  const std::string home = FindAskingUser().home;
  if (home.empty()) return {};
  return home + "/.local/state/tarnwick";
}

int MakeStateFolder() {
  const std::string folder = StateFolder();
  if (folder.empty()) return ENOENT;
  return MakeFoldersOfAskingUser(folder);
}

std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace tarnwick::platform
