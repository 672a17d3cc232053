// Typed readers of single values from an open INI settings object, and the
// small text and mask helpers shared by the windows and the worker. None of
// them keeps state; the readers never fail (a null settings object gives a
// fixed fallback, a missing or unreadable key the type's zero). A value is
// read from its plain text only (numbers and "true"/"false" as text): one
// in a serialized form ("@Variant(...)") reads as missing. The settings
// objects are opened with inifile::open (IniFile.h).
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "app/core/ModelTable.h"  // the model type codes

class IniSettings;

// Keys may carry their group in front, e.g. "TTTR_PATH/PATH".
int readIniInt(IniSettings* settings, const QString& key);                  // null: -1
bool readIniBool(IniSettings* settings, const QString& key);                // null: true
double readIniDouble(IniSettings* settings, const QString& key);            // null: -1.0
std::uint64_t readIniULongLong(IniSettings* settings, const QString& key);  // null: all bits set
QString readIniString(IniSettings* settings, const QString& key);           // null: empty

// 1 << channel for channels 0..15, 0 for every other value.
std::uint16_t channelBit(int channel);
// Inserts "," every three characters from the right, in place
// ("1234567" -> "1,234,567"; every character counts, so "-123" -> "-,123").
void groupThousands(QString& text);
// True when the folder exists or creating that one level succeeds; a missing
// parent is not created. The path is in the local 8-bit encoding.
bool ensureDir(const std::string& path);
// "A".."H" for boards 0..7, "null" otherwise.
QString boardLetter(int board);
// Display name of a model type code; 22 gives "VN48 Series" with the series
// flag and "VN48(16x)" without; unknown codes give an empty text.
QString deviceModelName(int type, bool seriesFlag);
