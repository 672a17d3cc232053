// The main of the binaries whose cases need a process each: run by hand
// without a filter, every case runs (each in a child process) and reports;
// one named case, a listing and ctest's runs stay in one process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The default, status -1 with no output, is what RunBinary answers when the pipe cannot be made.
struct Result {
    int status = -1;  // wait status
    std::string output;
};

// Runs `binary` with `args` and `env` (NAME=value) added to this process's
// environment; its standard output and error together.
Result RunBinary(const std::string& binary, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
    // The pointers stay valid in the child, which has its own copy of memory until execv replaces
    // it.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    // In the child both streams go to the pipe's write end, so the output keeps the order it was
    // written in; exit 127 marks an execv that failed.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::unsetenv("PLRN_ONE_CASE_CHILD");
        ::unsetenv("GTEST_FILTER");
        // Added after the two unsets, so a case could still set either name through env.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closed its write end above; without that, the read loop below would never see end
    // of file.
    Result r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
}

bool Has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

// Runs two sample builds and checks each run's exit status and what its combined output shows or
// leaves out.
TEST(OneCasePerProcess, EveryCaseRunsAndReports) {
    // exitStatus is the expected exit code; every text in shown must appear in the output, and
    // none in notShown may.
    struct Case {
        const char* what;
        const char* binary;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitStatus;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    const std::string each = "each in a process of its own";
    const std::string bothPassed = each + ": 2 passed, 0 skipped, 0 failed";
    // The first entry uses GoogleTest's own main for contrast. In the others, env entries such as
    // ONE_CASE_CRASH=First go with the outcome expected of the sample: for example, exit 1 and
    // First reported as ended by signal 6 while Second still runs.
    const Case cases[] = {
        {"GoogleTest's own main: the second case finds the process taken",
         ONE_CASE_PLAIN_SAMPLE,
         {},
         {},
         1,
         {"ran First", "a second case in one process"},
         {"ran Second"}},
        {"no filter: both cases run, each in a child",
         ONE_CASE_SAMPLE,
         {},
         {},
         0,
         {"ran First", "ran Second", bothPassed},
         {"a second case in one process"}},
        {"a pattern that selects both",
         ONE_CASE_SAMPLE,
         {"--gtest_filter=Sample.*"},
         {},
         0,
         {"ran First", "ran Second", bothPassed},
         {}},
        {"a filter that names one case runs it here",
         ONE_CASE_SAMPLE,
         {"--gtest_filter=Sample.Second"},
         {},
         0,
         {"ran Second", "[  PASSED  ] 1 test."},
         {"ran First", each}},
        {"a pattern that selects one case runs it here",
         ONE_CASE_SAMPLE,
         {"--gtest_filter=*First"},
         {},
         0,
         {"ran First"},
         {"ran Second", each}},
        {"the listing is GoogleTest's",
         ONE_CASE_SAMPLE,
         {"--gtest_list_tests"},
         {},
         0,
         {"Sample.\n  First\n  Second\n"},
         {each, "ran "}},
        {"a failing case fails the run, the others still run",
         ONE_CASE_SAMPLE,
         {},
         {"ONE_CASE_FAIL=First"},
         1,
         {"ran Second", each + ": 1 passed, 0 skipped, 1 failed",
          "[  FAILED  ] Sample.First (exit status 1)"},
         {}},
        {"a skipped case is counted as skipped",
         ONE_CASE_SAMPLE,
         {},
         {"ONE_CASE_SKIP=Second"},
         0,
         {"ran First", each + ": 1 passed, 1 skipped, 0 failed"},
         {"ran Second", "FAILED"}},
        {"a crashing case is a failure, the others still run",
         ONE_CASE_SAMPLE,
         {},
         {"ONE_CASE_CRASH=First"},
         1,
         {"ran Second", each + ": 1 passed, 0 skipped, 1 failed",
          "[  FAILED  ] Sample.First (ended by signal 6)"},
         {}},
    };
    for (const Case& c : cases) {
        // Labels every failure below with the case's description.
        SCOPED_TRACE(c.what);
        const Result r = RunBinary(c.binary, c.args, c.env);
        // An ASSERT ends the whole test, so no later case runs after a run that did not exit
        // normally.
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        EXPECT_EQ(WEXITSTATUS(r.status), c.exitStatus) << r.output;
        // Each failed expectation prints the missing text and the full output.
        for (const std::string& text : c.shown) EXPECT_TRUE(Has(r.output, text)) << text << "\n" << r.output;
        for (const std::string& text : c.notShown)
            EXPECT_FALSE(Has(r.output, text)) << text << "\n" << r.output;
    }
}

}  // namespace
