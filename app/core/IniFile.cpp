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
    return settings->text(key);
}

void store(IniSettings* settings, const QString& key, const QVariant& value) {
    if (!settings) return;
    if (!isListType(value.userType())) {
        const std::optional<QString> held = settings->text(key);
        // (A value set is no raw value: its encoding plays no part.)
        if (held && held == plainText(value, false)) return;
    }
    settings->setValue(key, value);
}

QStringList list(IniSettings* settings, const QString& key) {
    if (!settings) return QStringList();
    return settings->list(key);
}

}  // namespace inifile
