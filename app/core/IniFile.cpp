// The settings files on disk, opened as settings objects over the documents
// that hold what was read of them (IniDocument.h).
#include "app/core/IniFile.h"

#include <QFileInfo>
#include <QVariant>

#include "app/core/IniDocument.h"
#include "app/core/IniFileText.h"

namespace inifile {
namespace {

std::shared_ptr<Document> documentOf(const QString& path) {
    std::shared_ptr<Document> document = Document::of(QFileInfo(path).absoluteFilePath());
    document->refresh();
    return document;
}

}  // namespace

IniSettings* open(const QString& path) { return new IniSettings(documentOf(path)); }

void preload(const QString& path) { documentOf(path); }

bool sync(IniSettings* settings) {
    if (!settings) return false;
    // After the saves of the file handed over before: one of them refused
    // says so too.
    settings->sync();
    return error(settings).isEmpty();
}

bool writesDone() { return savesDone(); }

QString path(IniSettings* settings) { return settings ? settings->fileName() : QString(); }

QString error(IniSettings* settings) { return settings ? settings->document()->error() : QString(); }

bool unreadable(IniSettings* settings) { return !settings || settings->document()->unreadable(); }

std::optional<QString> text(IniSettings* settings, const QString& key) {
    if (!settings) return std::nullopt;
    return plainText(settings->value(key));
}

void store(IniSettings* settings, const QString& key, const QVariant& value) {
    if (!settings) return;
    if (!isListType(value.userType())) {
        const std::optional<QString> held = text(settings, key);
        if (held && held == plainText(value)) return;
    }
    settings->setValue(key, value);
}

QStringList list(IniSettings* settings, const QString& key) {
    QStringList out;
    if (!settings) return out;
    const QVariant value = settings->value(key);
    const int type = value.userType();
    if (type == qMetaTypeId<IniFileRawValue>()) {
        QString single;
        QStringList items;
        if (!unescapeValue(value.value<IniFileRawValue>().bytes, single, items)) items = QStringList{single};
        for (const QString& item : items)
            if (const std::optional<QString> plain = plainItem(item)) out << *plain;
        return out;
    }
    if (isListType(type)) {
        for (const QVariant& item : value.toList())
            if (const std::optional<QString> plain = plainText(item)) out << *plain;
        return out;
    }
    if (const std::optional<QString> plain = plainText(value)) out << *plain;
    return out;
}

}  // namespace inifile
