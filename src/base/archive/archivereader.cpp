#include "base/archive/archivereader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTemporaryFile>

#include "base/archive/libarchive.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only called once openArchive() has found the library.
const LibArchive &lib()
{
    return *LibArchive::get();
}

using Result = ArchiveReader::Result;
using Type = ArchiveReader::Type;
using Entry = ArchiveReader::Entry;

struct ReadCloser
{
    void operator()(archive *a) const { lib().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ReadCloser>;

QString entryText(const char *utf8, const char *local)
{
    if (utf8)
        return QString::fromUtf8(utf8);
    if (local)
        return QString::fromLocal8Bit(local);
    return {};
}

// The path's parts without "." and empty ones; false when it is absolute or has "..".
bool relativeParts(const QString &path, QStringList *parts)
{
    parts->clear();
    if (path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return false;
        if (!part.isEmpty() && part != QLatin1String("."))
            parts->append(part);
    }
    return true;
}

// How many leading ".." a link target climbs; -1 when it is absolute, empty, or climbs
// after descending (which would resolve through whatever it descended into).
int linkClimb(const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return -1;
    int climb = 0;
    bool descended = false;
    for (const QString &part : target.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..")) {
            if (descended)
                return -1;
            ++climb;
        } else if (!part.isEmpty() && part != QLatin1String(".")) {
            descended = true;
        }
    }
    return climb;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString realPath(const QString &path)
{
    char buffer[PATH_MAX];
    return ::realpath(native(path).constData(), buffer) ? QFile::decodeName(buffer) : QString();
}

bool isInside(const QString &root, const QString &path)
{
    return path == root || (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/'));
}

bool renameOver(const QString &temp, const QString &dest)
{
    return std::rename(native(temp).constData(), native(dest).constData()) == 0;
}

// A link that resolves on disk must resolve inside the root; one that dangles must at
// least dangle inside it.
bool resolvedLinkInside(const QString &root, const QString &link)
{
    const QString resolved = realPath(link);
    if (!resolved.isEmpty())
        return isInside(root, resolved);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(native(link).constData(), target, sizeof(target) - 1);
    if (n <= 0)
        return false;
    const QString joined = link.left(link.lastIndexOf(QLatin1Char('/')) + 1)
        + QFile::decodeName(QByteArray(target, int(n)));
    const QString parent = realPath(joined.left(joined.lastIndexOf(QLatin1Char('/'))));
    return !parent.isEmpty() && isInside(root, parent);
}

ArchivePtr openArchive(const QString &fileName, const QByteArray *data)
{
    // Without libarchive every archive is unreadable; the loader has said why.
    if (!LibArchive::get())
        return {};
    ArchivePtr in(lib().read_new());
    if (!in)
        return {};
    lib().support_format_tar(in.get());
    lib().support_format_gnutar(in.get());
    lib().support_format_zip(in.get());
    lib().support_filter_gzip(in.get());
    lib().support_filter_xz(in.get());
    const int r = data ? lib().open_memory(in.get(), data->constData(), size_t(data->size()))
                       : lib().open_filename(in.get(), native(fileName).constData(), 1 << 20);
    return r == ARCHIVE_OK ? std::move(in) : ArchivePtr();
}

// Feeds the current entry's data to sink; false on a read error (a bad checksum included)
// or when sink refuses a block.
template <typename Sink> bool readData(archive *in, Sink sink)
{
    char block[64 * 1024];
    for (;;) {
        const la_ssize_t n = lib().read_data(in, block, sizeof block);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!sink(block, qint64(n)))
            return false;
    }
}

// What one pass has unpacked so far, against the reader's limits.
class Budget
{
public:
    Budget(const ArchiveReader::Limits &limits, qint64 storedSize)
        : m_limits(limits)
        , m_stored(storedSize)
    {
    }

    bool entry()
    {
        if (m_limits.entries > 0 && ++m_entries > m_limits.entries)
            m_exceeded = true;
        return !m_exceeded;
    }

    bool bytes(qint64 size)
    {
        m_bytes += size;
        if (m_limits.totalBytes > 0 && m_bytes > m_limits.totalBytes)
            m_exceeded = true;
        if (m_limits.ratio > 0 && m_bytes > ArchiveReader::MIN_RATIO_BYTES
            && m_bytes / m_limits.ratio > m_stored)
            m_exceeded = true;
        return !m_exceeded;
    }

    bool exceeded() const { return m_exceeded; }

private:
    ArchiveReader::Limits m_limits;
    qint64 m_stored = 0;
    qint64 m_entries = 0;
    qint64 m_bytes = 0;
    bool m_exceeded = false;
};

// One read through the archive: the rules on names, types and links that need no disk.
class Pass
{
public:
    // Unsafe for a refused entry, Done otherwise; an empty path marks the archive's own ".".
    Result admit(archive_entry *raw, Entry *entry, QStringList *parts)
    {
        if (!relativeParts(
                entryText(lib().entry_pathname_utf8(raw), lib().entry_pathname(raw)), parts))
            return Result::Unsafe;
        entry->path = parts->join(QLatin1Char('/'));
        entry->mode = int(lib().entry_perm(raw) & 0777);
        if (entry->path.isEmpty())
            return Result::Done;
        if (underLink(entry->path))
            return Result::Unsafe;

        const auto type = lib().entry_filetype(raw);
        if (const char *hardlink = lib().entry_hardlink(raw)) {
            QStringList targetParts;
            if (!relativeParts(entryText(lib().entry_hardlink_utf8(raw), hardlink), &targetParts))
                return Result::Unsafe;
            entry->type = Type::Hardlink;
            entry->target = targetParts.join(QLatin1Char('/'));
            return m_files.contains(entry->target) ? Result::Done : Result::Unsafe;
        }
        if (type == AE_IFLNK) {
            entry->type = Type::Symlink;
            entry->target = entryText(lib().entry_symlink_utf8(raw), lib().entry_symlink(raw));
            const int climb = linkClimb(entry->target);
            if (climb < 0 || climb > parts->size() - 1)
                return Result::Unsafe;
            m_links.insert(entry->path);
            return Result::Done;
        }
        if (type == AE_IFDIR) {
            entry->type = Type::Dir;
            return Result::Done;
        }
        entry->type = Type::File;
        return type == AE_IFREG ? Result::Done : Result::Unsafe;
    }

    void wrote(const Entry &entry)
    {
        // A link written over a file must not be hard-linked elsewhere, where its target
        // would be read from another folder.
        if (entry.type == Type::File)
            m_files.insert(entry.path);
        else
            m_files.remove(entry.path);
        m_paths.append(entry.path);
    }

    // Whether any entry lies below a link of the archive, whichever came first.
    bool anyUnderLink() const
    {
        for (const QString &path : m_paths) {
            if (underLink(path))
                return true;
        }
        return false;
    }

private:
    bool underLink(const QString &path) const
    {
        QString prefix = path;
        for (qsizetype slash; (slash = prefix.lastIndexOf(QLatin1Char('/'))) > 0;) {
            prefix.truncate(slash);
            if (m_links.contains(prefix))
                return true;
        }
        return false;
    }

    QSet<QString> m_links;
    QSet<QString> m_files;
    QStringList m_paths;
};

// Places entries under one resolved root.
class Writer
{
public:
    explicit Writer(const QString &root)
        : m_root(root)
    {
    }

    // The folder at parts, made one level at a time so none is created before its parent is
    // known to lie inside the root. Folders already there may be links; they must resolve
    // inside. Returns the resolved folder, or an empty string with *result set.
    QString folder(const QStringList &parts, qsizetype count, Result *result)
    {
        // Folders met before are not resolved again: no later entry can put a link in their
        // place, since renaming a link or file over a folder fails.
        qsizetype known = count;
        while (known > 0 && !m_folders.contains(parts.mid(0, known).join(QLatin1Char('/'))))
            --known;
        QString current =
            known > 0 ? m_folders.value(parts.mid(0, known).join(QLatin1Char('/'))) : m_root;
        for (qsizetype i = known; i < count; ++i) {
            const QString next = current + QLatin1Char('/') + parts.at(i);
            struct stat st;
            if (::lstat(native(next).constData(), &st) != 0) {
                if (errno != ENOENT || ::mkdir(native(next).constData(), 0755) != 0) {
                    *result = Result::WriteFailed;
                    return {};
                }
                m_created.insert(next);
                current = next;
                m_folders.insert(parts.mid(0, i + 1).join(QLatin1Char('/')), current);
                continue;
            }
            const QString resolved = realPath(next);
            if (resolved.isEmpty() || !isInside(m_root, resolved)) {
                *result = Result::Unsafe;
                return {};
            }
            if (::stat(native(resolved).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                *result = Result::WriteFailed;
                return {};
            }
            current = resolved;
            m_folders.insert(parts.mid(0, i + 1).join(QLatin1Char('/')), current);
        }
        return current;
    }

    int depth(const QString &folder) const
    {
        return int(folder.mid(m_root.size()).count(QLatin1Char('/')));
    }

    Result symlink(const QString &dest, const QString &target)
    {
        const QByteArray text = native(target);
        return linkInPlace(dest, [&text](const QByteArray &temp) {
            return ::symlink(text.constData(), temp.constData()) == 0;
        });
    }

    Result hardlink(const QString &dest, const QString &target)
    {
        const QByteArray source = native(m_root + QLatin1Char('/') + target);
        return linkInPlace(dest, [&source](const QByteArray &temp) {
            return ::link(source.constData(), temp.constData()) == 0;
        });
    }

    Result file(archive *in,
        archive_entry *raw,
        const QString &folder,
        const QString &dest,
        int mode,
        Budget &budget)
    {
        QTemporaryFile temp(folder + QStringLiteral("/.tarnwick-XXXXXX"));
        if (!temp.open())
            return Result::WriteFailed;
        const bool written = readData(in, [&temp, &budget](const char *block, qint64 size) {
            // A buffered file takes the whole block or reports an error.
            return budget.bytes(size) && temp.write(block, size) == size;
        });
        if (budget.exceeded())
            return Result::TooLarge;
        // A failed read leaves the file without an error of its own.
        const bool broken = !written && temp.error() == QFileDevice::NoError;
        if (!written || !temp.flush() || ::fchmod(temp.handle(), mode_t(mode ? mode : 0644)) != 0) {
            return broken ? Result::Unreadable : Result::WriteFailed;
        }
        if (lib().entry_mtime_is_set(raw)) {
            const struct timespec times[2] = { { 0, UTIME_OMIT },
                { lib().entry_mtime(raw), lib().entry_mtime_nsec(raw) } };
            ::futimens(temp.handle(), times);
        }
        temp.close();
        if (temp.error() != QFileDevice::NoError || !renameOver(temp.fileName(), dest))
            return Result::WriteFailed;
        temp.setAutoRemove(false);
        return Result::Done;
    }

    // Makes a link beside dest and renames it over whatever was there.
    template <typename Make> Result linkInPlace(const QString &dest, Make make)
    {
        const QString temp = dest + QLatin1String(".tarnwick-link");
        QFile::remove(temp);
        if (!make(native(temp)) || !renameOver(temp, dest)) {
            QFile::remove(temp);
            return Result::WriteFailed;
        }
        m_links.append(dest);
        return Result::Done;
    }

    void folderMode(const QString &path, int mode)
    {
        if (mode != 0 && m_created.contains(path))
            m_modes.append({ path, mode });
    }

    // Stored folder modes come last, deepest first, so a read-only folder can still be filled;
    // then links chained through each other are checked where they now lead.
    Result finish()
    {
        for (auto it = m_modes.crbegin(); it != m_modes.crend(); ++it)
            ::chmod(native(it->first).constData(), mode_t(it->second));
        Result result = Result::Done;
        for (const QString &link : std::as_const(m_links)) {
            struct stat st;
            if (::lstat(native(link).constData(), &st) == 0 && S_ISLNK(st.st_mode)
                && !resolvedLinkInside(m_root, link)) {
                ::unlink(native(link).constData());
                result = Result::Unsafe;
            }
        }
        return result;
    }

private:
    QString m_root;
    QSet<QString> m_created;
    QHash<QString, QString> m_folders; // relative path -> resolved, checked folder
    QStringList m_links;
    QList<QPair<QString, int>> m_modes;
};

// Reads the current entry into *held, up to the size a held entry may have.
Result holdData(archive *in, QByteArray *held, Budget &budget)
{
    held->clear();
    const bool read = readData(in, [held, &budget](const char *block, qint64 size) {
        if (!budget.bytes(size) || held->size() + size > ArchiveReader::MAX_HELD_SIZE)
            return false;
        held->append(block, size);
        return true;
    });
    if (budget.exceeded())
        return Result::TooLarge;
    return read ? Result::Done : Result::Unreadable;
}

// Reads the current entry's data to nothing, counting it.
Result skipData(archive *in, Budget &budget)
{
    const bool read = readData(in, [&budget](const char *, qint64 size) {
        return budget.bytes(size);
    });
    if (budget.exceeded())
        return Result::TooLarge;
    return read ? Result::Done : Result::Unreadable;
}

Result place(archive *in,
    archive_entry *raw,
    const Entry &entry,
    const QStringList &parts,
    Writer &writer,
    Budget &budget)
{
    Result result = Result::Done;
    if (entry.type == Type::Dir) {
        const QString made = writer.folder(parts, parts.size(), &result);
        writer.folderMode(made, entry.mode);
        return result;
    }
    const QString folder = writer.folder(parts, parts.size() - 1, &result);
    if (folder.isEmpty())
        return result;
    const QString dest = folder + QLatin1Char('/') + parts.last();
    switch (entry.type) {
    case Type::Symlink:
        // Measured on disk: a folder reached through a link may sit at another depth.
        if (linkClimb(entry.target) > writer.depth(folder))
            return Result::Unsafe;
        return writer.symlink(dest, entry.target);
    case Type::Hardlink:
        return writer.hardlink(dest, entry.target);
    default:
        return writer.file(in, raw, folder, dest, entry.mode, budget);
    }
}

}

ArchiveReader ArchiveReader::fromFile(const QString &fileName)
{
    ArchiveReader reader;
    reader.m_fileName = fileName;
    return reader;
}

ArchiveReader ArchiveReader::fromMemory(const QByteArray &data)
{
    ArchiveReader reader;
    reader.m_data = data;
    reader.m_inMemory = true;
    return reader;
}

qint64 ArchiveReader::storedSize() const
{
    return m_inMemory ? m_data.size() : QFileInfo(m_fileName).size();
}

bool ArchiveReader::isHeld(const Entry &entry) const
{
    return entry.type == Type::File && m_hold && m_hold(entry);
}

ArchiveReader::Result ArchiveReader::check(const Progress &progress)
{
    m_held.clear();
    const ArchivePtr in = openArchive(m_fileName, m_inMemory ? &m_data : nullptr);
    if (!in)
        return Result::Unreadable;
    Pass pass;
    Budget budget(m_limits, storedSize());
    for (;;) {
        archive_entry *raw = nullptr;
        const int r = lib().next_header(in.get(), &raw);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return Result::Unreadable;
        if (!budget.entry())
            return Result::TooLarge;
        Entry entry;
        QStringList parts;
        if (pass.admit(raw, &entry, &parts) != Result::Done)
            return Result::Unsafe;
        if (entry.path.isEmpty())
            continue;
        // Reading every file's data finds a damaged entry before anything is written.
        const bool held = isHeld(entry);
        const Result read = held ? holdData(in.get(), &m_held, budget) : skipData(in.get(), budget);
        if (read != Result::Done)
            return read;
        if (!held)
            pass.wrote(entry);
        if (progress && !progress(entry.path))
            return Result::Stopped;
    }
    return pass.anyUnderLink() ? Result::Unsafe : Result::Done;
}

ArchiveReader::Result ArchiveReader::extractTo(const QString &dir, const Progress &progress)
{
    m_held.clear();
    // Entries are placed under the resolved root by absolute paths rather than by changing
    // the working directory, which belongs to the whole process.
    const QString root = realPath(dir);
    const ArchivePtr in = openArchive(m_fileName, m_inMemory ? &m_data : nullptr);
    if (root.isEmpty() || !in)
        return Result::Unreadable;
    Pass pass;
    Writer writer(root);
    Budget budget(m_limits, storedSize());
    Result result = Result::Done;
    while (result == Result::Done) {
        archive_entry *raw = nullptr;
        const int r = lib().next_header(in.get(), &raw);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            result = Result::Unreadable;
            break;
        }
        if (!budget.entry()) {
            result = Result::TooLarge;
            break;
        }
        Entry entry;
        QStringList parts;
        result = pass.admit(raw, &entry, &parts);
        if (result != Result::Done || entry.path.isEmpty())
            continue;
        if (isHeld(entry)) {
            result = holdData(in.get(), &m_held, budget);
        } else {
            result = place(in.get(), raw, entry, parts, writer, budget);
            if (result == Result::Done)
                pass.wrote(entry);
        }
        if (result == Result::Done && progress && !progress(entry.path))
            result = Result::Stopped;
    }
    const Result finished = writer.finish();
    return result == Result::Done ? finished : result;
}
