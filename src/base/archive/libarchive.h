#pragma once

#include <archive.h>
#include <archive_entry.h>

// The libarchive functions the archive reader calls, opened with dlopen on first use rather
// than linked: the library and what it pulls in (libxml2, nettle, acl, bzip2) cost the start-up
// a few milliseconds, and only unpacking the Java runtime or a launcher update needs them.
class LibArchive
{
public:
    // Opened and resolved once, on the first call from any thread. Null when libarchive.so.13
    // or one of the functions is missing (warned about once): every archive then reads as
    // unreadable.
    static const LibArchive *get();

    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_read_support_format_tar) support_format_tar = nullptr;
    decltype(&archive_read_support_format_gnutar) support_format_gnutar = nullptr;
    decltype(&archive_read_support_format_zip) support_format_zip = nullptr;
    decltype(&archive_read_support_filter_gzip) support_filter_gzip = nullptr;
    decltype(&archive_read_support_filter_xz) support_filter_xz = nullptr;
    decltype(&archive_read_open_memory) open_memory = nullptr;
    decltype(&archive_read_open_filename) open_filename = nullptr;
    decltype(&archive_read_next_header) next_header = nullptr;
    decltype(&archive_read_data) read_data = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
    decltype(&archive_entry_perm) entry_perm = nullptr;
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&archive_entry_hardlink_utf8) entry_hardlink_utf8 = nullptr;
    decltype(&archive_entry_symlink) entry_symlink = nullptr;
    decltype(&archive_entry_symlink_utf8) entry_symlink_utf8 = nullptr;
    decltype(&archive_entry_mtime) entry_mtime = nullptr;
    decltype(&archive_entry_mtime_is_set) entry_mtime_is_set = nullptr;
    decltype(&archive_entry_mtime_nsec) entry_mtime_nsec = nullptr;

private:
    LibArchive();
    bool m_complete = false;
};
