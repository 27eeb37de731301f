/*
 * Makes a throwaway account with useradd, runs commands as that account through setpriv, and
 * deletes it with userdel. The constructor stops at the first step that fails and leaves the
 * reason in why_not_; made_ turns true only after the ids are known. Call run only once made() is
 * true: until then uid_ and gid_ are 0, and the command would run as root.
 */
#include "other_user.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> users_made{0};

}  // namespace

std::string system_program(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

OtherUser::OtherUser() {
    if (::geteuid() != 0) {
        why_not_ = "only root can make a second user (useradd) to plant files as";
        return;
    }
    const std::string useradd = system_program("useradd");
    // All three are looked up before useradd runs, so no account is made that could not be used or
    // removed.
    if (useradd.empty() || system_program("userdel").empty() || system_program("setpriv").empty()) {
        why_not_ = "useradd, userdel or setpriv is not installed";
        return;
    }
    // Unique among the tests that run at the same time, in this process and in others.
    name_ = "skv" + std::to_string(::getpid()) + "u" + std::to_string(users_made++);
    const ProgramResult added = run_program(
        useradd, {"--no-create-home", "--no-user-group", "--shell", "/usr/sbin/nologin", name_});
    if (added.status != 0) {
        why_not_ = "useradd failed: " + added.err;
        return;
    }
    // Set before the passwd lookup, so the destructor removes the account even if that lookup
    // fails.
    added_ = true;
    const passwd* entry = ::getpwnam(name_.c_str());
    if (!entry) {
        why_not_ = "the user made has no passwd entry";
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    made_ = true;
}

OtherUser::~OtherUser() {
    if (added_) run_program(system_program("userdel"), {name_});
}

ProgramResult OtherUser::run(const std::vector<std::string>& command) const {
    // The "--" ends setpriv's own options, so those in command reach its program. An empty command
    // makes at(0) throw std::out_of_range before begin() + 1 is formed.
    std::vector<std::string> args{"--reuid=" + std::to_string(uid_),
                                  "--regid=" + std::to_string(gid_), "--clear-groups", "--",
                                  system_program(command.at(0))};
    args.insert(args.end(), command.begin() + 1, command.end());
    return run_program(system_program("setpriv"), args);
}
