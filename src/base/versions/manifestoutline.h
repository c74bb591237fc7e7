#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// What a manifest's top level holds, read in one pass over its bytes without building the
// document: how many versions and news it lists, and its serial. It comes before the parse,
// so a list too long to be worth parsing costs no memory.
class ManifestOutline
{
public:
    // More versions, or more news, than any real manifest lists.
    static constexpr qsizetype MAX_ENTRIES = 200000;

    // Meant for the bytes of a JSON document; other bytes give an outline of no object, or
    // one the parse then refuses anyway.
    static ManifestOutline read(const QByteArray &data);

    // False when the text does not begin as a JSON object.
    bool isObject() const { return m_object; }
    // The elements of the top-level "versions" and "news" arrays (the longest one when a
    // member comes twice).
    qsizetype versions() const { return m_versions; }
    qsizetype news() const { return m_news; }
    bool tooManyEntries() const { return m_versions > MAX_ENTRIES || m_news > MAX_ENTRIES; }
    // The top-level "serial" as a non-negative integer; none when it is missing or anything
    // else.
    std::optional<quint64> serial() const { return m_serial; }

    // True when a manifest with serial must not replace one with seen: a lower serial, or none
    // where one was seen. Nothing seen yet takes anything.
    static bool isOlder(std::optional<quint64> serial, std::optional<quint64> seen);

private:
    bool m_object = false;
    qsizetype m_versions = 0;
    qsizetype m_news = 0;
    std::optional<quint64> m_serial;
};
