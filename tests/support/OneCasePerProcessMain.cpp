// The main() of the test binaries whose cases need a process each
// (plrn_add_gtest ... ONE_CASE_PER_PROCESS).
#include <gtest/gtest.h>

#include "OneCasePerProcess.h"

int main(int argc, char** argv) {
    const auto given = plrn::test::GivenArguments(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return plrn::test::RunAllTestsOneCasePerProcess(given);
}
