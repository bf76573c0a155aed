// Where the desktop program keeps its per-user objects on Linux.
//
// The session folder holds the lock files and event FIFOs that stand in for
// named mutexes and events: $XDG_RUNTIME_DIR/tarnwick (a folder only the user
// can enter, emptied at log-out), or /tmp/tarnwick-<uid> when the session has
// no runtime folder. POSIX shared-memory names are system-wide, so names of
// shared objects that belong to one session get a suffix derived from the
// session folder: two users, or two sessions with different runtime folders,
// never meet.
//
// The state folder holds the logs: $HOME/.local/state/tarnwick.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// The session folder, created (mode 0700) when missing. Empty when it cannot
// be made or is not a folder owned by the user.
std::string SessionFolder();

// `name` followed by "." and sixteen hex digits of a hash of the session
// folder: a shared-memory name private to this session.
std::string SessionObjectName(std::string_view name);

// $HOME/.local/state/tarnwick (not created); empty without HOME.
std::string StateFolder();
// Creates the state folder and its parents. Returns 0 or an errno value.
int MakeStateFolder();

// The path of the running executable (/proc/self/exe); empty on failure.
std::string ExecutablePath();

}  // namespace tarnwick::platform
