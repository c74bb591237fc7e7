#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

// Builds small archives for the tests (runtime downloads, update bundles) with libarchive's
// writer: files with any name, size and mode, folders, symbolic and hard links, fifos.
namespace TestArchive {

enum class Format {
    TarGz,
    Zip,
    Tar,
};

struct Entry
{
    enum class Kind {
        File,
        Dir,
        Symlink,
        Hardlink,
        Fifo,
    };
    QByteArray name;
    Kind kind = Kind::File;
    QByteArray data; // file content
    int mode = 0644;
    QByteArray target; // link target
    static Entry file(const QByteArray &name, const QByteArray &data, int mode = 0644);
    static Entry dir(const QByteArray &name, int mode = 0755);
    static Entry symlink(const QByteArray &name, const QByteArray &target);
    static Entry hardlink(const QByteArray &name, const QByteArray &target);
    static Entry fifo(const QByteArray &name);
};

// Writes the entries in order; false when libarchive refuses.
bool write(const QString &path, Format format, const QList<Entry> &entries);
// The same in memory; empty when libarchive refuses.
QByteArray build(Format format, const QList<Entry> &entries);

// Entries added one call at a time, for archives made inline in a test's data table.
class Builder
{
public:
    Builder &file(const QString &path, const QByteArray &data, int mode = 0644);
    Builder &link(const QString &path, const QString &target);
    Builder &dir(const QString &path, int mode = 0755);
    QList<Entry> entries() const { return m_entries; }
    // Empty when libarchive refuses an entry.
    QByteArray build(Format format = Format::Zip) const;

private:
    QList<Entry> m_entries;
};

// A runtime tree under `top`: bin/java is a shell script that hands over to the machine's
// own java, plus a library file, a directory of legal notes with a relative link between
// them, and `padding` extra bytes in lib/modules.
QList<Entry> runtimeTree(const QByteArray &top, qint64 padding = 0);

// The java the fake runtime's bin/java starts; empty when the machine has none.
QString hostJava();

QStringList strings(std::initializer_list<const char *> items);

}
