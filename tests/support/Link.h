// The two links to an emulated instrument, so that one test body runs over
// both: TEST_P over a Link (instantiated with PLRN_LINKS), or over a row
// struct with a `link` member where the runs differ by more than the link
// (instantiated with ::testing::ValuesIn(rows), LinkRowName<Row>).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace plrn::test {

enum class Link { Usb, Udp };

inline const char* LinkText(Link link) { return link == Link::Usb ? "Usb" : "Udp"; }
inline std::string LinkName(const ::testing::TestParamInfo<Link>& info) { return LinkText(info.param); }
inline void PrintTo(Link link, std::ostream* os) { *os << LinkText(link); }

// The name of a row: its link.
template <class Row>
std::string LinkRowName(const ::testing::TestParamInfo<Row>& info) {
    return LinkText(info.param.link);
}

#define PLRN_LINKS ::testing::Values(::plrn::test::Link::Usb, ::plrn::test::Link::Udp), ::plrn::test::LinkName

}  // namespace plrn::test
