/*
 * Turns a list of entries into a tar or zip archive with libarchive, either in a file or in
 * memory. The factories on Entry fill in kind, mode and target, Builder collects such entries
 * through chained calls, and both write() and build() end up in the same writeArchive().
 * runtimeTree() supplies a ready list that imitates a Java runtime.
 */
#include "testarchive.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

namespace {

la_ssize_t appendTo(archive *, void *client, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer), qsizetype(length));
    // Returning the full length tells libarchive that the block was taken whole.
    return la_ssize_t(length);
}

}

namespace TestArchive {

Entry Entry::file(const QByteArray &name, const QByteArray &data, int mode)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.mode = mode;
    return e;
}

Entry Entry::dir(const QByteArray &name, int mode)
{
    Entry e;
    e.name = name;
    e.kind = Kind::Dir;
    e.mode = mode;
    return e;
}

Entry Entry::symlink(const QByteArray &name, const QByteArray &target)
{
    Entry e;
    e.name = name;
    e.kind = Kind::Symlink;
    e.mode = 0777;
    e.target = target;
    return e;
}

Entry Entry::hardlink(const QByteArray &name, const QByteArray &target)
{
    Entry e;
    e.name = name;
    e.kind = Kind::Hardlink;
    e.target = target;
    return e;
}

Entry Entry::fifo(const QByteArray &name)
{
    Entry e;
    e.name = name;
    e.kind = Kind::Fifo;
    return e;
}

namespace {

// Null for a memory archive, which `out` then receives.
bool writeArchive(const QString &path, QByteArray *out, Format format, const QList<Entry> &entries)
{
    archive *a = archive_write_new();
    switch (format) {
    case Format::TarGz:
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
        // Test archives are mostly random padding; compressing it only costs time.
        archive_write_set_filter_option(a, "gzip", "compression-level", "1");
        break;
    case Format::Zip:
        archive_write_set_format_zip(a);
        break;
    case Format::Tar:
        archive_write_set_format_pax_restricted(a);
        break;
    }
    if (out)
        archive_write_set_bytes_in_last_block(a, 1); // no padding after the last entry
    // For a memory archive `out` is passed as the client pointer that appendTo() casts back, so
    // its type must stay QByteArray.
    bool ok = (out ? archive_write_open(a, out, nullptr, appendTo, nullptr)
                   : archive_write_open_filename(a, QFile::encodeName(path).constData()))
        == ARCHIVE_OK;
    // The first failure ends the loop, but the close and free below still run.
    for (const Entry &e : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        // A fixed time keeps the entry's timestamp the same from run to run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
        case Entry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size belongs in the header, which is written before the content; libarchive
            // takes no more data than was announced here.
            archive_entry_set_size(entry, e.data.size());
            break;
        case Entry::Kind::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.constData());
            break;
        case Entry::Kind::Hardlink:
            // libarchive has no file type for hard links: a regular file with a link target is
            // one, and it carries no content of its own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.constData());
            break;
        case Entry::Kind::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_entry_set_perm(entry, e.mode);
        // A mere warning from libarchive counts as failure too, as only ARCHIVE_OK passes.
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && e.kind == Entry::Kind::File && !e.data.isEmpty())
            ok = archive_write_data(a, e.data.constData(), e.data.size()) == e.data.size();
        archive_entry_free(entry);
    }
    // Closing writes the buffered rest and the end of the archive, so an error may show up only
    // here. It can turn ok to false but never back to true.
    if (archive_write_close(a) != ARCHIVE_OK)
        ok = false;
    archive_write_free(a);
    return ok;
}

}

bool write(const QString &path, Format format, const QList<Entry> &entries)
{
    return writeArchive(path, nullptr, format, entries);
}

QByteArray build(Format format, const QList<Entry> &entries)
{
    QByteArray out;
    // On failure the partly filled array is dropped, so callers see an empty one rather than a
    // truncated archive.
    return writeArchive(QString(), &out, format, entries) ? out : QByteArray();
}

Builder &Builder::file(const QString &path, const QByteArray &data, int mode)
{
    // Entries keep the order of the calls, which becomes their order in the archive.
    m_entries.append(Entry::file(path.toUtf8(), data, mode));
    return *this;
}

Builder &Builder::link(const QString &path, const QString &target)
{
    m_entries.append(Entry::symlink(path.toUtf8(), target.toUtf8()));
    return *this;
}

Builder &Builder::dir(const QString &path, int mode)
{
    m_entries.append(Entry::dir(path.toUtf8(), mode));
    return *this;
}

QByteArray Builder::build(Format format) const
{
    // The qualifier is needed because the member build() hides the free function of that name. The
    // entries are left untouched, so one builder can produce several formats.
    return TestArchive::build(format, m_entries);
}

// A path compiled in through TARNWICK_JAVA wins; otherwise PATH is searched, with an empty result
// when it has no java.
QString hostJava()
{
#ifdef TARNWICK_JAVA
    return QStringLiteral(TARNWICK_JAVA);
#else
    return QStandardPaths::findExecutable(QStringLiteral("java"));
#endif
}

QList<Entry> runtimeTree(const QByteArray &top, qint64 padding)
{
    // For /usr/bin/java the second line reads exec '/usr/bin/java' "$@": java replaces the shell,
    // so the caller sees its pid and exit code, and arguments with spaces arrive intact.
    const QByteArray script = "#!/bin/sh\nexec '" + QFile::encodeName(hostJava()) + "' \"$@\"\n";
    QByteArray modules(padding, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(modules.data());
    // Random bytes hardly compress, so the padding still counts in a gzip archive. The range is
    // counted in 32-bit words: 4096 bytes are 1024 of them.
    QRandomGenerator::global()->fillRange(words, padding / 4);
    const QByteArray root = top + '/';
    // Folders precede their contents, so unpacking in order finds the parents present. The link
    // target is relative to legal/java.desktop and so leads to legal/java.base/LICENSE wherever
    // the tree is unpacked.
    return {
        Entry::dir(top),
        Entry::dir(root + "bin"),
        Entry::file(root + "bin/java", script, 0755),
        Entry::dir(root + "lib"),
        Entry::file(root + "lib/modules", modules),
        Entry::dir(root + "legal"),
        Entry::dir(root + "legal/java.base"),
        Entry::file(root + "legal/java.base/LICENSE", "GPLv2 with the classpath exception\n"),
        Entry::dir(root + "legal/java.desktop"),
        Entry::symlink(root + "legal/java.desktop/LICENSE", "../java.base/LICENSE"),
        Entry::file(root + "release", "JAVA_VERSION=\"11.0.25\"\n"),
    };
}

QStringList strings(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

}
