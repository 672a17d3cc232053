/*
 * Each reader turns the optional plain text from inifile::text into its type, answering zero when
 * the key is missing or the text does not parse, and a fixed value when no settings object is
 * given; the other helpers are pure functions of their arguments.
 */
#include "app/core/SettingsHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <optional>

#include "app/core/IniFile.h"
#include "app/core/ModelTable.h"

// Every reader goes through the plain text of the value (IniFile.h): a value
// that is missing or not in a plain text form gives the type's zero.
int readIniInt(IniSettings* settings, const QString& key) {
    if (!settings) return -1;
    const std::optional<QString> text = inifile::text(settings, key);
    bool ok = false;
    // A text that parses but leaves int's range, such as "9999999999", gives 0, not a truncated
    // value.
    const qlonglong value = text ? text->toLongLong(&ok) : 0;
    return ok && value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()
               ? int(value)
               : 0;
}

bool readIniBool(IniSettings* settings, const QString& key) {
    if (!settings) return true;
    // Missing, "", "0" and "false" in any case give false; any other text, "no" included, gives
    // true.
    const std::optional<QString> text = inifile::text(settings, key);
    return text && !text->isEmpty() && *text != QLatin1String("0") &&
           text->compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

double readIniDouble(IniSettings* settings, const QString& key) {
    if (!settings) return -1.0;
    const std::optional<QString> text = inifile::text(settings, key);
    bool ok = false;
    const double value = text ? text->toDouble(&ok) : 0.0;
    return ok ? value : 0.0;
}

std::uint64_t readIniULongLong(IniSettings* settings, const QString& key) {
    // The all-bits-set fallback, 18446744073709551615, cannot be told apart from a stored value of
    // that size.
    if (!settings) return ~std::uint64_t(0);
    const std::optional<QString> text = inifile::text(settings, key);
    bool ok = false;
    const qulonglong value = text ? text->toULongLong(&ok) : 0;
    return ok ? value : 0;
}

QString readIniString(IniSettings* settings, const QString& key) {
    if (!settings) return QString();
    return inifile::text(settings, key).value_or(QString());
}

std::uint16_t channelBit(int channel) {
    if (channel < 0 || channel > 15) return 0;
    return std::uint16_t(1u << channel);
}

void groupThousands(QString& text) {
    // Positions come from the original size: "1234567" (size 7) gets a comma at 4, then at 1,
    // giving "1,234,567".
    for (int pos = text.size() - 3; pos > 0; pos -= 3) text.insert(pos, QLatin1Char(','));
}

bool ensureDir(const std::string& path) {
    // Any existing entry counts, folder or not; mkdir's mode is reduced by the umask.
    if (::access(path.c_str(), F_OK) == 0) return true;
    return ::mkdir(path.c_str(), 0777) == 0;
}

QString boardLetter(int board) {
    if (board < 0 || board > 7) return QStringLiteral("null");
    return QString(QChar('A' + board));
}

QString deviceModelName(int type, bool seriesFlag) { return modelDisplayName(type, seriesFlag); }
