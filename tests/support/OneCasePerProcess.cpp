// Runs the selected cases of a test binary whose cases need a process each
// (OneCasePerProcess.h).
#include "OneCasePerProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A child that passed with skipped cases says so by its exit status.
constexpr int kSkippedStatus = 77;
constexpr const char* kChildVariable = "PLRN_ONE_CASE_CHILD";

// Runs this binary with `args`; its standard output goes to *out when
// given (else it is shared). The wait status, or -1 when it did not start.
int RunSelf(const std::vector<std::string>& args, std::string* out) {
    std::vector<char*> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out != nullptr && ::pipe(pipeFds) != 0) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (out != nullptr) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        ::execv(self, argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", self, std::strerror(errno));
        ::_exit(127);
    }
    if (out != nullptr) {
        ::close(pipeFds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            out->append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// The full names of the cases a --gtest_list_tests output lists.
std::vector<std::string> ListedCases(const std::string& listing) {
    std::vector<std::string> cases;
    std::string suite;
    std::size_t pos = 0;
    while (pos < listing.size()) {
        std::size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        if (line[0] != ' ') {
            suite = line.substr(0, line.find(' '));
        } else {
            const std::size_t first = line.find_first_not_of(' ');
            cases.push_back(suite + line.substr(first, line.find(' ', first) - first));
        }
    }
    return cases;
}

// A filter that names at most one case: no patterns, no list, no negation.
bool NamesOneCase(const std::string& filter) { return filter.find_first_of("*?:-") == std::string::npos; }

std::string Outcome(int status) {
    if (status == -1) return "did not start";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

namespace plrn::test {

std::vector<std::string> GivenArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

int RunAllTestsOneCasePerProcess(const std::vector<std::string>& given) {
    const bool child = std::getenv(kChildVariable) != nullptr;
    if (child || GTEST_FLAG_GET(list_tests) || NamesOneCase(GTEST_FLAG_GET(filter))) {
        const int result = RUN_ALL_TESTS();
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        if (child && result == 0 && unit.skipped_test_count() > 0) return kSkippedStatus;
        return result;
    }

    std::vector<std::string> listArgs = given;
    listArgs.push_back("--gtest_list_tests");
    std::string listing;
    const int listed = RunSelf(listArgs, &listing);
    if (listed == -1 || !WIFEXITED(listed) || WEXITSTATUS(listed) != 0) {
        std::fprintf(stderr, "listing the cases failed (%s)\n", Outcome(listed).c_str());
        return 1;
    }
    const std::vector<std::string> cases = ListedCases(listing);
    if (cases.size() <= 1) return RUN_ALL_TESTS();

    // Each case in a child: the arguments as given but the filter (and the
    // report file, which each child would write over).
    std::vector<std::string> childArgs;
    for (const std::string& a : given) {
        if (a.rfind("--gtest_filter=", 0) != 0 && a.rfind("--gtest_output=", 0) != 0) childArgs.push_back(a);
    }
    ::setenv(kChildVariable, "1", 1);
    std::printf("[==========] %zu cases, each in a process of its own\n", cases.size());
    std::size_t passed = 0, skipped = 0;
    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        std::vector<std::string> args = childArgs;
        args.push_back("--gtest_filter=" + name);
        const int status = RunSelf(args, nullptr);
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++passed;
        } else if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kSkippedStatus) {
            ++skipped;
        } else {
            failed.push_back(name + " (" + Outcome(status) + ")");
        }
    }
    std::printf("[==========] %zu cases, each in a process of its own: %zu passed, %zu skipped, %zu failed\n",
                cases.size(), passed, skipped, failed.size());
    for (const std::string& f : failed) std::printf("[  FAILED  ] %s\n", f.c_str());
    std::fflush(stdout);
    return failed.empty() ? 0 : 1;
}

}  // namespace plrn::test
