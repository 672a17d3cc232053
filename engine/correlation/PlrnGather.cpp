/*
 * Finds, in one block of big-endian 32-bit words, the indexes of time-base records and of events
 * whose channel bit is set in a 64-bit mask, and writes them in word order as 16-bit entries.
 * Three ways give the same result: a scalar loop, an AVX2 loop over 8 words and an AVX-512 loop
 * over 16. The vector loops pass the words left over at the end to the scalar loop through Tail.
 * GatherWays lists the ways this processor supports, plain first, and Gather keeps the last one
 * listed from its first call on.
 */
#include "correlation/PlrnGather.h"

#include <array>

#include "correlation/PlrnWords.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PLRN_GATHER_X86 1
#endif

namespace plrncrtn {

namespace {

// One word at a time, without a branch per word.
std::uint32_t GatherPlain(const std::uint8_t* data, std::uint32_t n, std::uint64_t channels,
                          std::uint16_t* out) {
    // Every index is written and kept moves on only for a kept word, so the next word overwrites a
    // dropped one. Example: an event of masked channel 3, an event of unmasked channel 5, then a
    // record give out[0]=0, then out[1]=1 overwritten by 2, and kept=2.
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const CoWord w = CoWord::At(data, i);
        // Bit 0 of channels >> channel is that channel's mask bit; the &1 in the sum below
        // isolates it.
        const std::uint64_t event = std::uint64_t(w.IsEvent()) & (channels >> w.Channel());
        const std::uint32_t record = w.IsTimeBase();
        out[kept] = static_cast<std::uint16_t>(i);
        // A record word has bit 31 set, so it is never also an event, and the | adds at most one
        // per word.
        kept += static_cast<std::uint32_t>(event & 1) | record;
    }
    return kept;
}

#ifdef PLRN_GATHER_X86

// The words from `from` on, one at a time, with the block's indexes.
std::uint32_t Tail(const std::uint8_t* data, std::uint32_t from, std::uint32_t n, std::uint64_t channels,
                   std::uint16_t* out) {
    // The leftover words are counted from 0 and then shifted back by `from`; with from=8, a local
    // index 2 becomes 10.
    const std::uint32_t kept = GatherPlain(data + 4 * std::size_t(from), n - from, channels, out);
    for (std::uint32_t k = 0; k < kept; ++k) out[k] = static_cast<std::uint16_t>(out[k] + from);
    return kept;
}

// For 8 words, the 16-bit lanes to keep moved to the front: entry m holds
// the byte shuffle that packs the lanes of the set bits of m.
const std::array<std::array<std::uint8_t, 16>, 256>& PackTable() {
    // Entry m lists the byte pairs of its set lanes in order, then 0x80, which makes the byte
    // shuffle write zero. Example: m=0b101 gives bytes 0,1,4,5 followed by zeros, so lanes 0 and 2
    // land at the front.
    static const auto table = [] {
        std::array<std::array<std::uint8_t, 16>, 256> t{};
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned lane = 0; lane < 8; ++lane) {
                if ((m >> lane) & 1) {
                    t[m][2 * k] = static_cast<std::uint8_t>(2 * lane);
                    t[m][2 * k + 1] = static_cast<std::uint8_t>(2 * lane + 1);
                    ++k;
                }
            }
            for (; k < 8; ++k) t[m][2 * k] = t[m][2 * k + 1] = 0x80;
        }
        return t;
    }();
    return table;
}

__attribute__((target("avx2,bmi2,popcnt"))) std::uint32_t GatherAvx2(const std::uint8_t* data,
                                                                     std::uint32_t n, std::uint64_t channels,
                                                                     std::uint16_t* out) {
    const auto& pack = PackTable();
    // Reverses the 4 bytes of each 32-bit lane, turning big-endian words into native ones.
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                          6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(channels)));
    const __m256i hi = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(channels >> 32)));
    const __m256i c32 = _mm256_set1_epi32(32);
    const __m256i c63 = _mm256_set1_epi32(static_cast<int>(kChannelBits));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i recordByte = _mm256_set1_epi32(static_cast<int>(kTimeBaseByte));
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    std::uint32_t kept = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i w = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 4 * std::size_t(i))), swap);
        const __m256i ch = _mm256_and_si256(_mm256_srli_epi32(w, kChannelShift), c63);
        // Shifts by 32 or more give 0: each half of the mask answers its channels.
        const __m256i bit =
            _mm256_or_si256(_mm256_srlv_epi32(lo, ch), _mm256_srlv_epi32(hi, _mm256_sub_epi32(ch, c32)));
        const unsigned own = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(bit, one), one))));
        // The float sign mask picks bit 31 of each word, which is set exactly for non-events.
        const unsigned notEvent = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(w)));
        const unsigned record = static_cast<unsigned>(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srli_epi32(w, 24), recordByte))));
        // The & 0xFF drops the upper bits that ~notEvent turns on.
        const unsigned keep = (own & ~notEvent & 0xFFu) | record;
        // The indexes i..i+7 fit in 16 bits because n is at most 65536.
        const __m128i index = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(i)), lanes);
        const __m128i packed =
            _mm_shuffle_epi8(index, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pack[keep].data())));
        // All 8 lanes are stored, and the next store overwrites those past kept; this is why out
        // needs kGatherSlack entries past n.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept), packed);
        kept += static_cast<std::uint32_t>(__builtin_popcount(keep));
    }
    return kept + Tail(data, i, n, channels, out + kept);
}

// The compiler's own vector headers read lanes it leaves undefined on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) std::uint32_t GatherAvx512(
    const std::uint8_t* data, std::uint32_t n, std::uint64_t channels, std::uint16_t* out) {
    // _mm512_set_epi8 takes bytes from the highest first, so this is the same per-word byte
    // reversal as the AVX2 swap.
    const __m512i swap =
        _mm512_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 4,
                        5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14,
                        15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m512i lo = _mm512_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(channels)));
    const __m512i hi = _mm512_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(channels >> 32)));
    const __m512i c32 = _mm512_set1_epi32(32);
    const __m512i c63 = _mm512_set1_epi32(static_cast<int>(kChannelBits));
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512i recordByte = _mm512_set1_epi32(static_cast<int>(kTimeBaseByte));
    const __m512i step = _mm512_set1_epi32(16);
    // The 32-bit indexes of the 16 words at hand, moved on by 16 each pass.
    __m512i index = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    std::uint32_t kept = 0, i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i w = _mm512_shuffle_epi8(_mm512_loadu_si512(data + 4 * std::size_t(i)), swap);
        const __m512i ch = _mm512_and_si512(_mm512_srli_epi32(w, kChannelShift), c63);
        const __m512i bit =
            _mm512_or_si512(_mm512_srlv_epi32(lo, ch), _mm512_srlv_epi32(hi, _mm512_sub_epi32(ch, c32)));
        const __mmask16 own = _mm512_test_epi32_mask(bit, one);
        // Lanes whose bit 31 is clear, that is, the events.
        const __mmask16 event = _mm512_testn_epi32_mask(w, sign);
        const __mmask16 record = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(w, 24), recordByte);
        const __mmask16 keep = static_cast<__mmask16>((own & event) | record);
        // Compress packs the kept indexes into the low lanes and zeroes the rest, and narrowing
        // gives 16 entries of 16 bits. The 32-byte store writes all 16 of them, covered by the
        // slack.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kept),
                            _mm512_cvtepi32_epi16(_mm512_maskz_compress_epi32(keep, index)));
        kept += static_cast<std::uint32_t>(__builtin_popcount(keep));
        index = _mm512_add_epi32(index, step);
    }
    return kept + Tail(data, i, n, channels, out + kept);
}
#pragma GCC diagnostic pop

#endif

}  // namespace

// Order matters: plain is always first, and wider ways are appended only when the CPU reports
// their features, because Gather takes the last entry.
std::vector<GatherWay> GatherWays() {
    std::vector<GatherWay> ways = {{"plain", &GatherPlain}};
#ifdef PLRN_GATHER_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"))
        ways.push_back({"avx2", &GatherAvx2});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        ways.push_back({"avx512", &GatherAvx512});
#endif
    return ways;
}

GatherFn Gather() {
    // A function-local static is initialised once, in a thread-safe way, so the CPU checks run
    // only on the first call.
    static const GatherFn best = GatherWays().back().fn;
    return best;
}

}  // namespace plrncrtn
