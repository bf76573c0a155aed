// The person a run of the program works for.
//
// Started through pkexec, the program runs as root on behalf of the user
// that pkexec names in PKEXEC_UID (pkexec clears the rest of the
// environment: HOME and XDG_RUNTIME_DIR are root's or missing). What the
// program makes for that person (recovered files and folders, settings,
// logs, the session folder) is given to them, a destination is checked as
// them, and their home is where dialogs start. Otherwise the person is the
// running user, and nothing is given away.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarnwick::platform {

struct AskingUser {
  uid_t uid = 0;
  gid_t gid = 0;         // their primary group
  std::string name;      // login name; empty when the user database has none
  std::string home;      // their home folder; empty when unknown
  bool onBehalf = false;  // running as root for this other user
};

// From PKEXEC_UID (a user other than root, known to the user database,
// while running as root), else the running user; read anew each time.
AskingUser FindAskingUser();

// Gives path (a link at its last component itself, never its target) to
// the asking user when running on their behalf. 0 or an errno value; 0
// without doing anything otherwise.
int GiveToAskingUser(const std::string& path);

// Makes path and its missing parents (mode 0700 for the parts made),
// giving every folder it made to the asking user. 0 or an errno value.
int MakeFoldersOfAskingUser(const std::string& path);

// Whether the asking user may put files into the folder path, or, when it
// does not exist yet, make it in its nearest existing parent. On their
// behalf this is asked as them (a child process with their user, group and
// supplementary groups, so permissions and ACLs count as for them); for
// the running user it is true (the destination checks test writing).
bool AskingUserMayWrite(const std::string& path);

}  // namespace tarnwick::platform
