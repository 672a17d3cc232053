/*
 * Checks, for each register identifier and each model type code in kEveryCode, whether the command
 * table reports the register as supported. Every pairing is compared with an expected set, and two
 * codes outside that set must be refused for every identifier, even for identifiers that all
 * listed models support.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PlrnCommandTable.h"

using namespace plrn;

namespace {
// The model type codes every case is checked against, in both directions.
const std::vector<std::int32_t> kEveryCode = {0x5010, 0x5040, 0x5080, 1, 4, 8, 22, 0x3820};
}

TEST(CommandTable, ModelsPerIdentifier) {
    struct Case {
        const char* what;
        std::uint32_t id;
        std::vector<std::int32_t> yes;  // every other known code answers no
    };
    const std::vector<Case> cases = {
        {"ITTR-M stop keeps its first row", 0xEB90B101, kEveryCode},
        {"start threshold", 0xEB90B089, {0x5010, 0x5040, 0x5080, 1, 4, 8, 22}},
        {"TTTR board enable", 0xEB90B0D0, {0x3820}},
        {"start frequency division", 0xEB90B0D1, {0x5010, 0x5040, 0x5080, 0x3820}},
        {"serial number", 0xEB90B0F4, {1, 4, 8, 22}},
        {"RQ auxiliary word", 0xEB90B0F2, {0x5010, 0x5040, 0x5080}},
        {"VN3820 T3 start", 0xEB9FB713, {0x3820}},
        {"model type", 0xEB90B0F0, kEveryCode},
        {"ready flag", 0xEB90B097, {1, 4, 8, 22}},
        {"ITTR overflow", 0xEB90B0CB, {0x5010, 0x5040, 0x5080, 1, 4, 8, 22}},
        {"resolution code is not listed", 0xEB90B084, {}},
        {"gate control is not listed", 0xEB90B0D5, {}},
        {"firmware word FF is not listed", 0xEB90B0FF, {}},
        {"unknown identifier", 0x12345678, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::int32_t code : kEveryCode) {
            // A code is expected to answer yes exactly when it appears in the case's list.
            const bool want = std::find(c.yes.begin(), c.yes.end(), code) != c.yes.end();
            EXPECT_EQ(IsRegisterSupported(c.id, code), want) << "type code " << code;
        }
        EXPECT_FALSE(IsRegisterSupported(c.id, 0x2C00));
        EXPECT_FALSE(IsRegisterSupported(c.id, 0));
    }
}
