#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QStringList>
#include <initializer_list>

#include <initializer_list>

// Builds small archives for the runtime tests with libarchive's writer.
namespace RuntimeArchive {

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

// A runtime tree under `top`: bin/java is a shell script that hands over to the machine's
// own java, plus a library file, a directory of legal notes with a relative link between
// them, and `padding` extra bytes in lib/modules.
QList<Entry> runtimeTree(const QByteArray &top, qint64 padding = 0);

// The java the fake runtime's bin/java starts; empty when the machine has none.
QString hostJava();

// The file's content, for checksums and truncation.
QByteArray readAll(const QString &path);
bool writeAll(const QString &path, const QByteArray &data);

QStringList strings(std::initializer_list<const char *> items);

}
