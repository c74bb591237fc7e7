#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds zip archives in memory with libarchive's writer, entries in the order added.
class ZipBuilder
{
public:
    ZipBuilder &file(const QString &path, const QByteArray &data, int mode = 0644);
    ZipBuilder &link(const QString &path, const QString &target);
    ZipBuilder &dir(const QString &path);
    // Empty when libarchive refuses an entry.
    QByteArray build() const;

private:
    struct Entry
    {
        QString path;
        QByteArray data;
        QString target;
        int type = 0;
        int mode = 0;
    };
    QList<Entry> m_entries;
};
