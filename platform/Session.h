// Where the desktop program keeps its per-user objects on Linux.
//
// The session folder holds the lock files and event FIFOs that stand in for
// named mutexes and events, for one user (the asking user, AskingUser.h)
// and one graphical session (the display): <runtime>/tarnwick/<display>,
// where <runtime> is the user's runtime folder ($XDG_RUNTIME_DIR when it is
// theirs, else /run/user/<uid> when XDG_RUNTIME_DIR is unset, as under
// pkexec; a folder only the user can enter, emptied at log-out), or
// /tmp/tarnwick-<uid>/<display> when there is none. Every folder of it
// belongs to the user. POSIX shared-memory names are system-wide, so names
// of shared objects that belong to one session get a suffix derived from
// the session folder: two users, two displays, or two sessions with
// different runtime folders, never meet.
//
// The state folder holds the logs: ~/.local/state/tarnwick of the asking
// user.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// The session folder, created (mode 0700) when missing. Empty when it cannot
// be made or is not a folder owned by the user.
std::string SessionFolder();
// The display part of the session folder's name: "display" and DISPLAY
// without its screen number (":0.0" gives "display_0"), else "wayland_"
// and WAYLAND_DISPLAY, else "console"; characters other than letters,
// digits, "." and "-" become "_".
std::string DisplayKey();

// `name` followed by "." and sixteen hex digits of a hash of the session
// folder: a shared-memory name private to this session.
std::string SessionObjectName(std::string_view name);

// ~/.local/state/tarnwick of the asking user (not created); empty without
// a home.
std::string StateFolder();
// Creates the state folder and its parents (those made belong to the
// asking user). Returns 0 or an errno value.
int MakeStateFolder();

// The path of the running executable (/proc/self/exe); empty on failure.
std::string ExecutablePath();

}  // namespace tarnwick::platform
