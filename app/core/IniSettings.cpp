/*
 * Implements the settings calls over a shared inifile::Document: each key is normalized and
 * prefixed with the begun group path, then read, set or removed in the document. Reads turn the
 * held value into plain text with the inifile text parts, passing on whether the file is UTF-8.
 * The group state is m_group plus a stack of sizes, so each endGroup chops exactly what its
 * beginGroup appended. The destructor hands pending changes to the document's save with small() as
 * its first argument; sync saves and then refreshes.
 */
#include "app/core/IniSettings.h"

#include <utility>

#include "app/core/IniDocument.h"
#include "app/core/IniFileText.h"

namespace {

// A key as Qt's settings spell it: no "/" at either end, none doubled.
QString normalized(const QString& key) {
    // Drops a "/" at the start and any that follows another, then a trailing one: "//a//b/" keeps
    // 'a', one '/', 'b', '/', and the chop leaves "a/b".
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('/') && (out.isEmpty() || out.endsWith(QLatin1Char('/')))) continue;
        out += c;
    }
    if (out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

}  // namespace

IniSettings::IniSettings(std::shared_ptr<inifile::Document> document) : m_document(std::move(document)) {}

IniSettings::~IniSettings() {
    if (m_document->hasChanges()) m_document->save(m_document->small(), true);
}

// m_group is empty or ends in "/", so this gives "G/k"; an empty key inside a group gives "G/",
// which remove trims.
QString IniSettings::full(const QString& key) const { return m_group + normalized(key); }

std::optional<QString> IniSettings::text(const QString& key) const {
    bool utf8 = false;
    // The document also reports whether the file is UTF-8, which plainText needs to read raw
    // bytes.
    const std::optional<QVariant> value = m_document->value(full(key), &utf8);
    if (!value) return std::nullopt;
    return inifile::plainText(*value, utf8);
}

QStringList IniSettings::list(const QString& key) const {
    using namespace inifile;
    QStringList out;
    bool utf8 = false;
    const std::optional<QVariant> held = m_document->value(full(key), &utf8);
    if (!held) return out;
    const QVariant& value = *held;
    const int type = value.userType();
    if (type == qMetaTypeId<IniFileRawValue>()) {
        QString single;
        QStringList items;
        // When the bytes do not unescape into a list, the single text is taken as a list of one.
        if (!unescapeValue(value.value<IniFileRawValue>().bytes, single, items, utf8))
            items = QStringList{single};
        for (const QString& item : items)
            if (const std::optional<QString> plain = plainItem(item)) out << *plain;
        return out;
    }
    // A list set in this process keeps its QVariant items, and each is converted on its own.
    if (isListType(type)) {
        for (const QVariant& item : value.toList())
            if (const std::optional<QString> plain = plainText(item, utf8)) out << *plain;
        return out;
    }
    if (const std::optional<QString> plain = plainText(value, utf8)) out << *plain;
    return out;
}

void IniSettings::setValue(const QString& key, const QVariant& value) {
    const QString k = full(key);
    // Only a key that is empty after joining, such as "" or "/" at the top level, is ignored.
    if (k.isEmpty()) return;
    m_document->set(k, value);
}

bool IniSettings::contains(const QString& key) const { return m_document->value(full(key)).has_value(); }

void IniSettings::remove(const QString& key) {
    QString k = full(key);
    // In group "G/", remove("") becomes "G/" and then "G", so the whole group goes.
    if (k.endsWith(QLatin1Char('/'))) k.chop(1);
    m_document->remove(k);
}

void IniSettings::beginGroup(const QString& prefix) {
    const QString p = normalized(prefix);
    if (!p.isEmpty()) m_group += p + QLatin1Char('/');
    // An empty prefix still pushes 0, so every endGroup pairs with its beginGroup:
    // beginGroup("/a/b/") appends "a/b/" and pushes 4.
    m_groupSizes.push_back(p.isEmpty() ? 0 : p.size() + 1);
}

void IniSettings::endGroup() {
    // An endGroup without a begun group does nothing.
    if (m_groupSizes.empty()) return;
    m_group.chop(m_groupSizes.back());
    m_groupSizes.pop_back();
}

QString IniSettings::group() const {
    QString g = m_group;
    if (g.endsWith(QLatin1Char('/'))) g.chop(1);
    return g;
}

QStringList IniSettings::allKeys() const {
    QStringList out = m_document->keys(m_group);
    // Each key loses the length of m_group, leaving its path relative to the group begun.
    for (QString& key : out) key.remove(0, m_group.size());
    return out;
}

QStringList IniSettings::childKeys() const {
    QStringList out;
    for (const QString& key : allKeys())
        if (!key.contains(QLatin1Char('/'))) out << key;
    return out;
}

QStringList IniSettings::childGroups() const {
    QStringList out;
    for (const QString& key : allKeys()) {
        const int slash = key.indexOf(QLatin1Char('/'));
        if (slash < 0) continue;
        const QString name = key.left(slash);
        // A name is skipped only when it equals the last one added, so a group appears once when
        // its keys come back next to each other.
        if (out.isEmpty() || out.back() != name) out << name;
    }
    return out;
}

void IniSettings::sync() {
    m_document->save(true);
    m_document->refresh();
}

QSettings::Status IniSettings::status() const {
    // A refused write is reported before an unreadable file.
    if (!m_document->error().isEmpty()) return QSettings::AccessError;
    if (m_document->unreadable()) return QSettings::FormatError;
    return QSettings::NoError;
}

QString IniSettings::fileName() const { return m_document->path(); }
