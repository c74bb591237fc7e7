/*
 * Records file, link and folder entries, then writes them through libarchive into a zip held in a
 * QByteArray. The adding calls return the builder so they can be chained, and nothing reaches
 * libarchive until build(), which opens a fresh writer and leaves the recorded entries untouched.
 */
#include "zipbuilder.h"

#include <archive.h>
#include <archive_entry.h>

namespace {

// client is the QByteArray that build() hands to archive_write_open; returning the full length
// tells libarchive the whole block was taken.
la_ssize_t appendTo(archive *, void *client, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

}

ZipBuilder &ZipBuilder::file(const QString &path, const QByteArray &data, int mode)
{
    m_entries.append({ path, data, {}, AE_IFREG, mode });
    return *this;
}

ZipBuilder &ZipBuilder::link(const QString &path, const QString &target)
{
    m_entries.append({ path, {}, target, AE_IFLNK, 0777 });
    return *this;
}

ZipBuilder &ZipBuilder::dir(const QString &path)
{
    m_entries.append({ path, {}, {}, AE_IFDIR, 0755 });
    return *this;
}

QByteArray ZipBuilder::build() const
{
    QByteArray out;
    archive *zip = archive_write_new();
    archive_write_set_format_zip(zip);
    // A last-block size of 1 turns off padding, so the bytes end where the zip ends.
    archive_write_set_bytes_in_last_block(zip, 1);
    bool ok = archive_write_open(zip, &out, nullptr, appendTo, nullptr) == ARCHIVE_OK;
    for (const Entry &e : m_entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        const QByteArray path = e.path.toUtf8();
        archive_entry_set_pathname(entry, path.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (e.type == AE_IFLNK) {
            const QByteArray target = e.target.toUtf8();
            archive_entry_set_symlink(entry, target.constData());
        }
        archive_entry_set_size(entry, e.data.size());
        ok = archive_write_header(zip, entry) == ARCHIVE_OK
            && (e.data.isEmpty()
                || archive_write_data(zip, e.data.constData(), size_t(e.data.size()))
                    == la_ssize_t(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, so it can fail too; it comes first in the
    // expression so that it runs even after a failed entry.
    ok = archive_write_close(zip) == ARCHIVE_OK && ok;
    archive_write_free(zip);
    return ok ? out : QByteArray();
}
