/*
 * Binds libarchive at run time and keeps its functions in one table, which the archive reader
 * calls through. The first get() builds the table; the constructor marks it complete only as its
 * last step, and get() hands out null for a table without that mark. Callers therefore test get()
 * once before using the functions, as openArchive() does.
 */
#include "base/archive/libarchive.h"

#include "base/utils/runtimelibrary.h"

LibArchive::LibArchive()
{
    // The name carries the ABI number 13, so the signatures the table is called with must match
    // that ABI.
    const RuntimeLibrary library("libarchive.so.13", "archives cannot be unpacked");
    if (!library.isOpen())
        return;
    // Each line pairs a table member with its C symbol; a new function belongs above the
    // m_complete assignment.
    TARNWICK_RESOLVE(library, read_new, archive_read_new)
    TARNWICK_RESOLVE(library, read_free, archive_read_free)
    TARNWICK_RESOLVE(library, support_format_tar, archive_read_support_format_tar)
    TARNWICK_RESOLVE(library, support_format_gnutar, archive_read_support_format_gnutar)
    TARNWICK_RESOLVE(library, support_format_zip, archive_read_support_format_zip)
    TARNWICK_RESOLVE(library, support_filter_gzip, archive_read_support_filter_gzip)
    TARNWICK_RESOLVE(library, support_filter_xz, archive_read_support_filter_xz)
    TARNWICK_RESOLVE(library, open_memory, archive_read_open_memory)
    TARNWICK_RESOLVE(library, open_filename, archive_read_open_filename)
    TARNWICK_RESOLVE(library, next_header, archive_read_next_header)
    TARNWICK_RESOLVE(library, read_data, archive_read_data)
    TARNWICK_RESOLVE(library, entry_pathname, archive_entry_pathname)
    TARNWICK_RESOLVE(library, entry_pathname_utf8, archive_entry_pathname_utf8)
    TARNWICK_RESOLVE(library, entry_perm, archive_entry_perm)
    TARNWICK_RESOLVE(library, entry_filetype, archive_entry_filetype)
    TARNWICK_RESOLVE(library, entry_hardlink, archive_entry_hardlink)
    TARNWICK_RESOLVE(library, entry_hardlink_utf8, archive_entry_hardlink_utf8)
    TARNWICK_RESOLVE(library, entry_symlink, archive_entry_symlink)
    TARNWICK_RESOLVE(library, entry_symlink_utf8, archive_entry_symlink_utf8)
    TARNWICK_RESOLVE(library, entry_mtime, archive_entry_mtime)
    TARNWICK_RESOLVE(library, entry_mtime_is_set, archive_entry_mtime_is_set)
    TARNWICK_RESOLVE(library, entry_mtime_nsec, archive_entry_mtime_nsec)
    m_complete = true;
}

const LibArchive *LibArchive::get()
{
    // A function-local static is built once even when several threads ask first.
    static const LibArchive library;
    // A failed load is remembered too: later calls return null again without another try until the
    // process restarts.
    return library.m_complete ? &library : nullptr;
}
