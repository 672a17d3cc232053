/*
 * Implements the dialog's QString helpers: splitting into non-empty tokens, reading a leading
 * integer that saturates at the 32-bit limits, and splitting a path at its last '/' and its last
 * '.'.
 */
#include "TagsiftText.h"

#include <limits>

namespace tagsift::ui {

QStringList SplitString(const QString& text, QChar separator) {
    return text.split(separator, Qt::SkipEmptyParts);
}

int32_t ParseLeadingInt(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Accumulate the magnitude in 64 bits and stop growing once it is past
    // the 32-bit range; the sign picks which limit it saturates at.
    constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        // Digits past the cap are still consumed but no longer added, so the value stays at most
        // kCap × 10 + 9 and fits in 64 bits. For example, "2147483648" saturates to INT32_MAX,
        // while "-2147483648" reaches exactly kCap and returns INT32_MIN.
        if (magnitude <= kCap) {
            magnitude = magnitude * 10 + (text[i].unicode() - u'0');
        }
        ++i;
    }
    if (negative) {
        // Below kCap the negated magnitude always fits in int32_t.
        return magnitude >= kCap ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(-magnitude);
    }
    return magnitude >= kCap ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

QString FolderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Keeps the trailing slash: "a/b/c.dat" gives "a/b/", and "c.dat" gives an empty string.
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString StemOf(const QString& path) {
    // Without a slash, lastIndexOf gives -1, so mid starts at 0 and keeps the whole path.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "x.tar.gz" gives "x.tar", and ".cfg" gives an empty stem.
    return dot < 0 ? name : name.left(dot);
}

QString DropLast(const QString& text, int count) {
    return text.size() <= count ? QString() : text.left(text.size() - count);
}

}  // namespace tagsift::ui
