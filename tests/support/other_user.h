#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "run_program.h"

// A second user of the machine, made for one test (useradd, a unique name, no home, no group
// of its own) and removed when this goes (userdel), so that a test can plant what another user
// of a shared folder would: folders, links, FIFOs, records. Only root can make one; made() is
// false otherwise, and why_not() says why, for GTEST_SKIP.
class OtherUser {
  public:
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool made() const { return made_; }
    const std::string& why_not() const { return why_not_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Runs `command` (its program found on the usual system paths) as this user, with its
    // group and no other (setpriv), in the current environment.
    ProgramResult run(const std::vector<std::string>& command) const;

  private:
    std::string name_;
    bool added_ = false;  // useradd made it, so userdel removes it
    bool made_ = false;
    std::string why_not_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// The path of the system program `name` in /usr/sbin, /usr/bin, /sbin or /bin, or empty.
std::string system_program(const std::string& name);
