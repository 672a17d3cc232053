// A file-size limit for this process (a stand-in for a full volume or a
// file system with a largest file): while it lives, a write that would take
// a file past `bytes` writes what fits and then fails with EFBIG (the
// SIGXFSZ that would end the process is ignored). Child processes started
// before it keep their own limit. The working folder moves to `cwd` meanwhile,
// so the library's log.txt starts there, small, and is not limited by the
// size of a shared one.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace plrn::test {

class FileSizeLimit {
public:
    FileSizeLimit(rlim_t bytes, const std::string& cwd) {
        if (::getcwd(m_oldCwd, sizeof m_oldCwd) == nullptr) {
            m_oldCwd[0] = '\0';
            return;
        }
        m_ok = ::chdir(cwd.c_str()) == 0;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        m_ok = m_ok && ::sigaction(SIGXFSZ, &ignore, &m_oldAction) == 0;
        m_ok = m_ok && ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        Lift();
        if (m_oldCwd[0] != '\0' && ::chdir(m_oldCwd) != 0) m_oldCwd[0] = '\0';
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set up.
    bool ok() const { return m_ok; }
    // Ends the limit early (room on the volume again); the working folder
    // stays until the end.
    void Lift() {
        if (m_lifted) return;
        m_lifted = true;
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }

private:
    bool m_ok = false;
    bool m_lifted = false;
    char m_oldCwd[4096] = {};
    rlimit m_old = {};
    struct sigaction m_oldAction = {};
};

}  // namespace plrn::test
