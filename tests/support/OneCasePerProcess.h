// Test binaries whose cases need a process each (the library starts once
// per process and is not started again after its end).
//
// ctest runs one case per process: a filter that names one case, a listing
// and a selection of at most one case run in this process, as GoogleTest's
// own main would. With more cases selected (run by hand, without a filter),
// each case runs in a child process of its own, this binary again with
// --gtest_filter=<case>; its output passes through, and the run ends with
// one line per case that did not pass and the counts of passed, skipped and
// failed cases.
//
// plrn_add_gtest(... ONE_CASE_PER_PROCESS) links a main() that does this. A
// test binary with a main() of its own (one that sets up Qt, say) calls:
//     const auto given = plrn::test::GivenArguments(argc, argv);
//     ::testing::InitGoogleTest(&argc, argv);
//     ... its own set-up ...
//     return plrn::test::RunAllTestsOneCasePerProcess(given);
#pragma once

#include <string>
#include <vector>

namespace plrn::test {

// The arguments as given, before InitGoogleTest takes its own out of them.
std::vector<std::string> GivenArguments(int argc, char** argv);

// After InitGoogleTest, instead of RUN_ALL_TESTS: the exit status of the
// run (1 when a case failed).
int RunAllTestsOneCasePerProcess(const std::vector<std::string>& given);

}  // namespace plrn::test
