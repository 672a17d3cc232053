// Datagram accounting of one package stream (the VN48 models' T2 and T3
// streams over Ethernet): each data datagram opens with a package head word
// whose low 10 bits count the packages (1023 is followed by 0). A gap in that
// count is a lost datagram; a datagram whose count lies behind the next one
// expected came out of order (it was first counted as lost).
#pragma once

#include <cstdint>

namespace plrn {

class CPlrnPackageSequence {
public:
    // `word`: the datagram's sequence word, as received (big-endian).
    void Count(const std::uint8_t* word) {
        // Only a package head carries the count (C0 or C1 in its first byte).
        if ((word[0] & 0xFE) != 0xC0) return;
        const std::uint32_t seq = ((std::uint32_t(word[2]) << 8) | word[3]) & 0x3FF;
        ++m_nDatagrams;
        if (m_nExpected >= 0) {
            const std::uint32_t ahead = (seq - static_cast<std::uint32_t>(m_nExpected)) & 0x3FF;
            if (ahead >= kBehind) {
                // Behind the expected one: a latecomer, counted as lost before.
                ++m_nOutOfOrder;
                if (m_nMissing > 0) --m_nMissing;
                return;
            }
            m_nMissing += ahead;
        }
        m_nExpected = static_cast<std::int32_t>((seq + 1) & 0x3FF);
    }

    void Reset() { *this = CPlrnPackageSequence(); }

    std::uint64_t Datagrams() const { return m_nDatagrams; }
    std::uint64_t Missing() const { return m_nMissing; }
    std::uint64_t OutOfOrder() const { return m_nOutOfOrder; }

private:
    // A count this far ahead of the expected one (modulo 1024) lies behind it.
    static constexpr std::uint32_t kBehind = 512;

    std::int32_t m_nExpected = -1;
    std::uint64_t m_nDatagrams = 0;
    std::uint64_t m_nMissing = 0;
    std::uint64_t m_nOutOfOrder = 0;
};

}  // namespace plrn
