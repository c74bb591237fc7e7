/*
 * Turns a list of file snapshots into SHA-256 digests, reading only the files whose snapshot
 * differs from the remembered one. A caller takes snapshots with stat() and passes them to
 * digests(), which reuses known results, hashes the rest through sha256File() and then replaces
 * its memory with this call's files. One mutex covers the whole call, so overlapping calls run one
 * after the other.
 */
#include "jardigests.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

JarDigests::JarDigests(int threads)
    : m_threads(std::max(1, threads))
{
}

int JarDigests::defaultThreads()
{
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that one
    // thread, and 16 cores four.
    return static_cast<int>(
        std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MAX_THREADS)));
}

JarDigests::File JarDigests::stat(const QString &path)
{
    File file { path };
    struct stat info;
    // Links are followed. For a folder or a missing path the size stays -1, which digests() takes
    // as nothing to hash.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        file.size = info.st_size;
        file.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        file.inode = info.st_ino;
    }
    return file;
}

QString JarDigests::sha256File(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    // One block per thread for every file it hashes: allocating it per file costs more
    // than hashing a small jar.
    thread_local std::vector<unsigned char> block(256 * 1024);
    ssize_t n = 0;
    // A read interrupted by a signal is tried again. Afterwards n is 0 at the end of the file and
    // negative after an error, which is tested once everything is released.
    while ((n = ::read(fd, block.data(), block.size())) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (n < 0)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

QStringList JarDigests::digests(const QList<File> &files)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<QString> results(static_cast<size_t>(files.size()));
    std::vector<int> missing;
    for (int i = 0; i < files.size(); ++i) {
        const auto known = m_known.constFind(files.at(i).path);
        const bool current =
            known != m_known.constEnd() && known->first == files.at(i) && files.at(i).size >= 0;
        if (current)
            results[static_cast<size_t>(i)] = known->second;
        else if (files.at(i).size >= 0)
            missing.push_back(i);
    }
    // Each thread takes the next file still to hash, so one large file holds up only one.
    std::atomic<size_t> next { 0 };
    const auto work = [&] {
        for (size_t at = next++; at < missing.size(); at = next++) {
            // Each index is handed out once, so the threads write to different elements of results
            // and need no lock there.
            const int index = missing[at];
            results[static_cast<size_t>(index)] = sha256File(files.at(index).path);
        }
    };
    const size_t count = std::min(missing.size(), static_cast<size_t>(m_threads));
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread works too: with 3 files missing and 4 threads
    // allowed, 2 are started.
    for (size_t i = 1; i < count; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();

    QHash<QString, QPair<File, QString>> known;
    QStringList digests;
    for (int i = 0; i < files.size(); ++i) {
        const QString &digest = results[static_cast<size_t>(i)];
        // A failed read is not remembered, so the next call tries that file again.
        if (!digest.isEmpty())
            known.insert(files.at(i).path, { files.at(i), digest });
        digests << digest;
    }
    m_known = std::move(known);
    m_lastHashed = static_cast<int>(missing.size());
    return digests;
}
