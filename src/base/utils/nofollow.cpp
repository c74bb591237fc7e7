#include "base/utils/nofollow.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Opened, not looked at first: O_NOFOLLOW makes a link fail here whatever it became meanwhile.
// A folder unpacked with its stored mode may deny its owner reading or writing it: the owner
// may take those back, and does so only for a folder (a link is never chmod'ed through).
int openFolderAt(int parent, const char *name)
{
    const int fd = ::openat(parent, name, FOLDER_FLAGS);
    if (fd >= 0 || errno != EACCES)
        return fd;
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
        || ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0) != 0) {
        errno = EACCES;
        return -1;
    }
    return ::openat(parent, name, FOLDER_FLAGS);
}

// Empties the folder open as fd (which it closes), then removes its entry name in parent.
bool removeFolderAt(int parent, const char *name, int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool emptied = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            emptied = emptied && errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const int child = openFolderAt(::dirfd(dir), entry->d_name);
        if (child >= 0) {
            emptied = removeFolderAt(::dirfd(dir), entry->d_name, child) && emptied;
        } else if (errno == ENOTDIR || errno == ELOOP) {
            emptied =
                (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0 || errno == ENOENT) && emptied;
        } else if (errno != ENOENT) {
            emptied = false;
        }
    }
    ::closedir(dir);
    return emptied && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool isInside(const QString &canonicalRoot, const QString &canonical)
{
    return canonical == canonicalRoot
        || canonical.startsWith(canonicalRoot.endsWith(QLatin1Char('/'))
                ? canonicalRoot
                : canonicalRoot + QLatin1Char('/'));
}

}

bool NoFollow::removeTree(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = openFolderAt(AT_FDCWD, name.constData());
    if (fd >= 0)
        return removeFolderAt(AT_FDCWD, name.constData(), fd);
    if (errno == ENOENT)
        return true;
    if (errno != ENOTDIR && errno != ELOOP)
        return false;
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

bool NoFollow::isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool NoFollow::staysInside(const QString &root, const QString &path)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonicalRoot.isEmpty() && !canonical.isEmpty() && isInside(canonicalRoot, canonical);
}
