// A named pipe in place of a data file or an output file. Should the code
// under test open it and block, Release() lets that open go on, so that a
// test fails instead of hanging: a blocked reader sees a writer come and go
// (and then the end of the data), a blocked writer gets a reader that stays
// until the pipe object goes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace plrn::test {

class TestFifo {
public:
    explicit TestFifo(std::string path) : m_path(std::move(path)) {
        if (::mkfifo(m_path.c_str(), 0644) != 0) throw std::runtime_error("cannot make the pipe " + m_path);
    }
    ~TestFifo() {
        if (m_reader >= 0) ::close(m_reader);
    }
    TestFifo(const TestFifo&) = delete;
    TestFifo& operator=(const TestFifo&) = delete;

    const std::string& path() const { return m_path; }

    void Release() {
        // Fails at once when nobody waits to read.
        const int writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        if (m_reader < 0) m_reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

private:
    std::string m_path;
    int m_reader = -1;
};

}  // namespace plrn::test
