#include "app/views/worker/IttrPeriods.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kChunkBytes = 1 << 20;
constexpr int kHeaderWords = 7;
constexpr std::uint32_t kStorageMark = 0xEB90B0CAu;

// The ITTR stream's head: EB 9x B1 10 (statistics period) or 11 (marker).
bool isHead(std::uint32_t w) {
    return (w >> 24) == 0xEB && ((w >> 16) & 0x90) == 0x90 && ((w >> 8) & 0xFF) == 0xB1 &&
           ((w & 0xFF) == 0x10 || (w & 0xFF) == 0x11);
}

class Reader {
public:
    void word(std::uint32_t w) {
        if (m_skip > 0) {
            // Header words (the second is the period), a storage mark's
            // value, or the intensities of a statistics word.
            if (m_headerLeft > 0) {
                if (kHeaderWords - m_headerLeft == 1) m_result.periodUs = w;
                --m_headerLeft;
            }
            --m_skip;
            return;
        }
        if (isHead(w)) {
            m_skip = m_headerLeft = kHeaderWords;
            m_result.periodUs = 0;
            return;
        }
        if (w == kStorageMark) {
            m_skip = 1;
            return;
        }
        if ((w >> 30) == 1) {
            // A statistics word: its intensity words follow.
            const std::uint32_t serial = w & 0xFFFF;
            if (!m_seen || serial != m_serial) ++m_result.periods;
            m_seen = true;
            m_serial = serial;
            m_skip = int((w >> 24) & 15);
        }
        // Package heads and tails, serial overflows, end words: no period.
    }
    IttrPeriods result() const { return m_result; }

private:
    IttrPeriods m_result;
    int m_skip = 0;
    int m_headerLeft = 0;
    bool m_seen = false;
    std::uint32_t m_serial = 0;
};

}  // namespace

IttrPeriods readIttrPeriods(const QStringList& files) {
    Reader reader;
    for (const QString& path : files) {
        if (!QFileInfo(path).isFile()) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        QByteArray carry;
        for (;;) {
            QByteArray chunk = file.read(kChunkBytes);
            if (chunk.isEmpty()) break;
            if (!carry.isEmpty()) chunk.prepend(carry);
            const qsizetype whole = chunk.size() / 4 * 4;
            const auto* b = reinterpret_cast<const unsigned char*>(chunk.constData());
            for (qsizetype i = 0; i < whole; i += 4)
                reader.word(std::uint32_t(b[i]) << 24 | std::uint32_t(b[i + 1]) << 16 |
                            std::uint32_t(b[i + 2]) << 8 | std::uint32_t(b[i + 3]));
            carry = chunk.mid(whole);
        }
    }
    return reader.result();
}
