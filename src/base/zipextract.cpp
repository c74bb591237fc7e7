/*
 * Unpacks an archive through libarchive, keeping what it writes under one resolved root directory.
 * Each entry's name and link target are first judged as text, then the entry is rewritten to an
 * absolute path under the root and handed to the disk writer. Links are noted along the way and
 * judged again on disk after the writer has closed, since text alone can't show where a chain of
 * links ends. The first failure stops the loop and sets the result, but the closing and the link
 * check still run.
 */
#include "base/zipextract.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct ReadCloser
{
    void operator()(archive *a) const { archive_read_free(a); }
};

struct WriteCloser
{
    void operator()(archive *a) const { archive_write_free(a); }
};

// Drops empty and "." components, so "a//./b/" gives a, b. A ".." is kept for the callers to
// judge.
std::vector<std::string> splitPath(const std::string &path)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::string joinPath(const std::vector<std::string> &parts)
{
    std::string out;
    for (const auto &part : parts) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

// The entry name without "." components; false for absolute names and any "..".
bool relativeName(const char *name, std::string *cleaned)
{
    if (!name || name[0] == '/')
        return false;
    // A name such as "./" passes with an empty result, which the caller has to handle.
    const auto parts = splitPath(name);
    for (const auto &part : parts) {
        if (part == "..")
            return false;
    }
    *cleaned = joinPath(parts);
    return true;
}

// Whether a symbolic link stored at `entry` with `target` resolves, read as text, inside the
// extraction root. Chains through other links are checked on disk once everything is written.
bool linkStaysInside(const std::string &entry, const char *target)
{
    if (!target || target[0] == '\0' || target[0] == '/')
        return false;
    // A target is relative to the link's own folder, so the link's name is dropped first. For
    // "a/b/l", "../../c" ends at "c" and passes, while "../../../c" finds nothing left to pop and
    // fails.
    auto parts = splitPath(entry);
    if (!parts.empty())
        parts.pop_back();
    for (const auto &part : splitPath(target)) {
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    return true;
}

bool isInside(const std::string &root, const std::string &path)
{
    // The slash test keeps siblings out: "/tmp/out2/x" starts with "/tmp/out" but is not inside
    // it.
    return path == root
        || (path.size() > root.size() && path.compare(0, root.size(), root) == 0
            && path[root.size()] == '/');
}

std::string realPath(const std::string &path)
{
    // Empty when the path can't be resolved, which includes a path that does not exist.
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// A link that resolves on disk must resolve inside the root; one that dangles must at
// least dangle inside it.
bool resolvedLinkInside(const std::string &root, const std::string &linkPath)
{
    const std::string resolved = realPath(linkPath);
    if (!resolved.empty())
        return isInside(root, resolved);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(linkPath.c_str(), target, sizeof(target) - 1);
    // readlink(2) adds no terminating NUL, so the string below is built from the length n.
    if (n <= 0)
        return false;
    std::string joined = linkPath.substr(0, linkPath.rfind('/')) + '/' + std::string(target, n);
    // The target itself is missing, so its folder is resolved instead: "/out/a/l" to "../b/c"
    // checks "/out/a/../b". If that folder is missing too, the link is refused.
    const std::string parent = realPath(joined.substr(0, joined.rfind('/')));
    return !parent.empty() && isInside(root, parent);
}

bool copyData(archive *in, archive *out)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return true;
        // libarchive's codes fall with severity, so below ARCHIVE_WARN means failed or fatal; mere
        // warnings pass here and in the extraction loop.
        if (r < ARCHIVE_WARN)
            return false;
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return false;
    }
}

}

// Results: -1 when the arguments, setup or reading fail, -2 for a refused entry or link, -3 when
// writing fails, -4 when the callback stops it.
int zip_extract(const char *archivePath,
    const char *dir,
    int (*onExtract)(const char *filename, void *arg),
    void *arg)
{
    if (!archivePath || !dir)
        return -1;
    // Entries are written at absolute paths under the resolved root instead of changing
    // the working directory, which belongs to the whole process.
    const std::string root = realPath(dir);
    if (root.empty())
        return -1;

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out)
        return -1;
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_format_zip(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_xz(in.get());
    // The symlink check looks at the whole absolute path, so the root must already be free of
    // links.
    archive_write_disk_set_options(out.get(),
        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
            | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archivePath, 1 << 20) != ARCHIVE_OK)
        return -1;

    // Cleaned names of the regular files written so far, the permitted targets of hard links.
    std::set<std::string> files;
    std::vector<std::string> links;
    int result = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            result = -1;
            break;
        }

        std::string name;
        if (!relativeName(archive_entry_pathname(entry), &name)) {
            result = -2;
            break;
        }
        if (name.empty())
            continue; // the archive's own "./"

        const char *hardlink = archive_entry_hardlink(entry);
        const auto type = archive_entry_filetype(entry);
        if (hardlink) {
            std::string target;
            // Both names are cleaned the same way, so a link to "./a/b" finds the file stored as
            // "a/b".
            if (!relativeName(hardlink, &target) || files.count(target) == 0) {
                result = -2;
                break;
            }
            // Made absolute like the entry's own path; a relative one would be looked up from the
            // working directory.
            archive_entry_set_hardlink(entry, (root + '/' + target).c_str());
        } else if (type == AE_IFLNK) {
            if (!linkStaysInside(name, archive_entry_symlink(entry))) {
                result = -2;
                break;
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            result = -2;
            break;
        }

        const std::string target = root + '/' + name;
        archive_entry_set_pathname(entry, target.c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            result = -3;
            break;
        }
        if (archive_entry_size(entry) > 0 && !copyData(in.get(), out.get())) {
            result = -3;
            break;
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            result = -3;
            break;
        }

        if (type == AE_IFREG && !hardlink)
            files.insert(name);
        if (type == AE_IFLNK || hardlink)
            links.push_back(target);
        // Gets the cleaned name, after the entry's data has been written.
        if (onExtract && onExtract(name.c_str(), arg) != 0) {
            result = -4;
            break;
        }
    }

    // Applies the directories' stored modes and times, which are set last.
    if (archive_write_close(out.get()) < ARCHIVE_WARN && result == 0)
        result = -3;

    // Needed because a link can change what ".." means: with "d" linking to ".", a link to
    // "d/../x" reads as "x" but resolves beside the root.
    for (const auto &link : links) {
        struct stat st;
        // A later entry may have replaced the link, so what is on disk now decides.
        if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
            && !resolvedLinkInside(root, link)) {
            ::unlink(link.c_str());
            // An earlier failure keeps its own code.
            if (result == 0)
                result = -2;
        }
    }
    return result;
}
