// Two trivial cases that need a process each, like the cases that start
// the library: each takes the process, and a second case in the same
// process fails. The environment makes a case fail (ONE_CASE_FAIL=<name>),
// skip (ONE_CASE_SKIP=<name>) or crash (ONE_CASE_CRASH=<name>).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool Named(const char* variable, const std::string& name) {
    const char* value = std::getenv(variable);
    return value != nullptr && name == value;
}

void TakeTheProcess(const std::string& name) {
    static bool taken = false;
    ASSERT_FALSE(taken) << "a second case in one process";
    taken = true;
    if (Named("ONE_CASE_SKIP", name)) GTEST_SKIP() << "asked to skip";
    if (Named("ONE_CASE_CRASH", name)) std::abort();
    EXPECT_FALSE(Named("ONE_CASE_FAIL", name)) << "asked to fail";
    std::printf("ran %s\n", name.c_str());
}

TEST(Sample, First) { TakeTheProcess("First"); }

TEST(Sample, Second) { TakeTheProcess("Second"); }

}  // namespace
