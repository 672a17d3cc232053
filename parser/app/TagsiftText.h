// Text helpers of the Tagsift dialog: token splitting, the lenient number
// reading of the dialog's edit boxes, and the folder/stem split of a path.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace tagsift::ui {

// Non-empty tokens of text between occurrences of separator; runs of the
// separator count as one, separators at either end are ignored.
QStringList SplitString(const QString& text, QChar separator);

// Decimal value of the leading part of text: optional blanks, an optional
// sign, then digits ("16ps" is 16, "ps" and "" are 0). Values beyond the
// 32-bit range saturate at INT32_MIN / INT32_MAX.
int32_t ParseLeadingInt(const QString& text);

// The folder part of a path, ending with its last "/" (empty when the path
// has no folder).
QString FolderOf(const QString& path);

// The file name of a path without folder and without its last extension.
QString StemOf(const QString& path);

// text without its last `count` characters; empty when it is not longer.
QString DropLast(const QString& text, int count);

}  // namespace tagsift::ui
