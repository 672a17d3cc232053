/*
 * Turns section-text words into characters and finds the record words of a T2/T3 block, between an
 * optional head word and end word.
 */
#include "recording/PlrnDataWords.h"

namespace plrn::words {

namespace {
// Nibble k as a character; nibbles above 9 give characters past '9'.
inline char Digit(std::uint32_t w, int k) { return static_cast<char>('0' + ((w >> (4 * k)) & 15)); }
}  // namespace

int SectionTextChars(int position, std::uint32_t w, char* out) {
    int n = 0;
    switch (position) {
        case 1:
        case 4:
            // "dd.dd" or "ddd.dd"
            for (int k = position == 1 ? 3 : 4; k >= 2; --k) out[n++] = Digit(w, k);
            out[n++] = '.';
            out[n++] = Digit(w, 1);
            out[n++] = Digit(w, 0);
            break;
        case 2:
        case 5:
        case 8:
            for (int k = 5; k >= 0; --k) out[n++] = Digit(w, k);
            break;
        case 3:
        case 6:
            out[n++] = Digit(w, 5);
            out[n++] = Digit(w, 4);
            // The word's low byte goes out as a raw character.
            out[n++] = static_cast<char>(w & 0xFF);
            out[n++] = ' ';
            break;
        case 7:
            for (int k = 5; k >= 0; --k) out[n++] = Digit(w, k);
            out[n++] = '.';
            break;
        default:
            break;
    }
    return n;
}

WordRange TttrRecordWords(const std::uint8_t* data, std::int64_t length) {
    WordRange r{0, 0, false};
    if (data == nullptr || length < 4) return r;
    // Trailing bytes beyond whole words are ignored; for 12 bytes made of head, event and end
    // words, the result is first 1, count 1, endWord true.
    std::size_t n = static_cast<std::size_t>(length / 4);
    if (IsTttrHeadWord(data)) {
        r.first = 1;
        --n;
    }
    if (n > 0 && IsEndOfDataWord(data + (length / 4 - 1) * 4)) {
        r.endWord = true;
        --n;
    }
    r.count = n;
    return r;
}

}  // namespace plrn::words
