// The program's own log: "log.txt" in the application folder.
#pragma once

#include <QString>

// Appends one line "<yyyy.MM.dd hh:mm:ss.zzz ddd>:<text>" to log.txt in the
// application folder. When the file cannot be opened, or is no regular file
// (a FIFO, a device, a link to nothing: regularfile::openForAppend), the
// line is skipped.
void appendAppLog(const QString& text);
