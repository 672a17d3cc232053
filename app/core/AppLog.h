// The program's own log: "log.txt" in the application folder.
#pragma once

#include <QString>

// Appends one line "<yyyy.MM.dd hh:mm:ss.zzz ddd>:<text>" to log.txt in the
// application folder. When the file cannot be opened the line is skipped.
void appendAppLog(const QString& text);
