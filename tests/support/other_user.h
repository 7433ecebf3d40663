// Running part of a test as a user without the superuser's rights, where
// what a user may not do is the point: the superuser may write any file,
// so under root the part runs in a child process that has become the user
// "nobody" (65534), and under anyone else in this process as that user.
// The part must not use the test framework's assertions (a child leaves
// with _exit); it returns a value of -128..126, such as a result code.
#pragma once

#ifndef _WIN32
#  include <grp.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include <cerrno>
#  include <cstdint>
#  include <cstdio>
#  include <functional>

namespace qx::test {

// What as_unprivileged returns when root could not become another user.
inline constexpr int kNoOtherUser = 1000;
// What it returns when the child did not end normally.
inline constexpr int kChildFailed = 1001;

inline uid_t unprivileged_uid() { return geteuid() == 0 ? 65534 : geteuid(); }
inline gid_t unprivileged_gid() { return geteuid() == 0 ? 65534 : getegid(); }

inline int as_unprivileged(const std::function<int()>& part) {
    if (geteuid() != 0) return part();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return kNoOtherUser;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(127);
        _exit(static_cast<uint8_t>(static_cast<int8_t>(part())));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return kChildFailed;
    if (!WIFEXITED(status)) return kChildFailed;
    if (WEXITSTATUS(status) == 127) return kNoOtherUser;
    return static_cast<int8_t>(static_cast<uint8_t>(WEXITSTATUS(status)));
}

}  // namespace qx::test

#endif
