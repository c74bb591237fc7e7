#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small file and data helpers the tests share.
namespace TestFiles {

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Replaces the file (making its folder first) and flushes it; false on any failure.
bool writeFile(const QString &path, const QByteArray &data);
// size bytes from a generator seeded with seed, so a failing run can be repeated.
QByteArray randomBytes(qint64 size, quint32 seed);
// Every file, folder and link below dir, hidden ones too, relative to it and sorted.
QStringList listTree(const QString &dir);
// The same with what each entry is: "name/" for a folder, "name -> target" for a link and
// "name = <digest of the content>" for anything else, so that two snapshots differ whenever a
// name, a kind, a link's target or a file's bytes do.
QStringList snapshotTree(const QString &dir);
// Writes data over the start of the file where it is (same inode, nothing truncated), then sets
// the access and modification times back to what they were, as someone hiding a change would.
// Repeated until the change time differs from the one before: the clock that stamps it moves
// in ticks of a few milliseconds. False on any failure.
bool rewriteInPlace(const QString &path, const QByteArray &data);

}
