#include "base/libarchive.h"

#include <QtGlobal>

#include <dlfcn.h>

#include <type_traits>

namespace {

// The soname of libarchive 3, whose interface the headers describe.
constexpr char SONAME[] = "libarchive.so.13";

}

// Pairs each member with the function it is typed after, so a name can't be resolved into
// a slot of another signature.
#define TARNWICK_RESOLVE(member, function)                                                         \
    static_assert(std::is_same_v<decltype(member), decltype(&function)>);                          \
    member = reinterpret_cast<decltype(&function)>(dlsym(handle, #function));                      \
    if (!member) {                                                                                 \
        qWarning("%s has no %s: archives cannot be unpacked", SONAME, #function);                  \
        return;                                                                                    \
    }

LibArchive::LibArchive()
{
    // Never closed: an unpack may run on a worker thread until the process exits.
    void *handle = dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("%s cannot be loaded (%s): archives cannot be unpacked", SONAME, dlerror());
        return;
    }
    TARNWICK_RESOLVE(read_new, archive_read_new)
    TARNWICK_RESOLVE(read_free, archive_read_free)
    TARNWICK_RESOLVE(support_format_tar, archive_read_support_format_tar)
    TARNWICK_RESOLVE(support_format_gnutar, archive_read_support_format_gnutar)
    TARNWICK_RESOLVE(support_format_zip, archive_read_support_format_zip)
    TARNWICK_RESOLVE(support_filter_gzip, archive_read_support_filter_gzip)
    TARNWICK_RESOLVE(support_filter_xz, archive_read_support_filter_xz)
    TARNWICK_RESOLVE(open_memory, archive_read_open_memory)
    TARNWICK_RESOLVE(open_filename, archive_read_open_filename)
    TARNWICK_RESOLVE(next_header, archive_read_next_header)
    TARNWICK_RESOLVE(read_data, archive_read_data)
    TARNWICK_RESOLVE(entry_pathname, archive_entry_pathname)
    TARNWICK_RESOLVE(entry_pathname_utf8, archive_entry_pathname_utf8)
    TARNWICK_RESOLVE(entry_perm, archive_entry_perm)
    TARNWICK_RESOLVE(entry_filetype, archive_entry_filetype)
    TARNWICK_RESOLVE(entry_hardlink, archive_entry_hardlink)
    TARNWICK_RESOLVE(entry_hardlink_utf8, archive_entry_hardlink_utf8)
    TARNWICK_RESOLVE(entry_symlink, archive_entry_symlink)
    TARNWICK_RESOLVE(entry_symlink_utf8, archive_entry_symlink_utf8)
    TARNWICK_RESOLVE(entry_mtime, archive_entry_mtime)
    TARNWICK_RESOLVE(entry_mtime_is_set, archive_entry_mtime_is_set)
    TARNWICK_RESOLVE(entry_mtime_nsec, archive_entry_mtime_nsec)
    m_complete = true;
}

#undef TARNWICK_RESOLVE

const LibArchive *LibArchive::get()
{
    // A function-local static is built once even when several threads ask first.
    static const LibArchive library;
    return library.m_complete ? &library : nullptr;
}
