/*
 * Creates, loads and uses an Ed25519 key through libsodium, and puts signature files on disk.
 * generate() writes a random seed and its public key as base64 text; load() reads such a seed
 * back, derives both key halves into the object and sets m_loaded. sign() and publicKey() depend
 * on that load without checking it. generate() and writeSignature() are static and touch no loaded
 * key. Failures come back as false with a reason in *error.
 */
#include "signing.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray base64(const unsigned char *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toBase64();
}

// Creates path for writing with mode 0600, failing when it exists already.
bool writeNew(const QString &path, const QByteArray &data, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        *error = QStringLiteral("Cannot create %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // close() can report a write error that write() did not, so both must succeed. Otherwise the
    // file is removed, since a leftover would make the next try fail on O_EXCL.
    const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        *error = QStringLiteral("Cannot write %1").arg(path);
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

}

ManifestSigner::ManifestSigner()
{
    sodium_memzero(m_secret, sizeof m_secret);
    sodium_memzero(m_public, sizeof m_public);
}

ManifestSigner::~ManifestSigner()
{
    sodium_memzero(m_secret, sizeof m_secret);
}

bool ManifestSigner::generate(const QString &path, QString *publicKey, QString *error)
{
    // sodium_init() returns 1 when the library is already started, so only a negative result is a
    // failure.
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not start");
        return false;
    }
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    randombytes_buf(seed, sizeof seed);
    // The seed alone fixes both keys, so it is all the key file has to hold: load() derives the
    // same pair from it.
    crypto_sign_seed_keypair(pk, sk, seed);
    QByteArray secretText = base64(seed, sizeof seed) + '\n';
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    const QByteArray publicText = base64(pk, sizeof pk);
    const QString publicPath = path + QStringLiteral(".pub");
    // The public file first: a failure then leaves no secret behind.
    const bool ok = !QFileInfo::exists(path) && writeNew(publicPath, publicText + '\n', error)
        && writeNew(path, secretText, error);
    sodium_memzero(secretText.data(), size_t(secretText.size()));
    if (!ok) {
        // A key file that exists already stops the chain before writeNew() runs and sets no text,
        // so the message is made here. This needs *error to be empty on entry.
        if (error->isEmpty())
            *error = QStringLiteral("%1 exists already").arg(path);
        return false;
    }
    *publicKey = QString::fromLatin1(publicText);
    return true;
}

bool ManifestSigner::load(const QString &path, QString *error)
{
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not start");
        return false;
    }
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        *error = QStringLiteral("Cannot read the signing key %1").arg(path);
        return false;
    }
    // As ssh does with its keys: a secret others could read is no longer one.
    if (info.st_mode & 077) {
        *error =
            QStringLiteral("The signing key %1 is readable by others (chmod 600 it)").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the signing key %1").arg(path);
        return false;
    }
    // A 32-byte seed is 44 base64 characters, 45 with the line end, so 256 bytes take in a valid
    // file whole and bound what a wrong one can cost.
    QByteArray text = file.read(256);
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    sodium_memzero(text.data(), size_t(text.size()));
    QByteArray seed = decoded ? decoded.decoded : QByteArray();
    // The size goes first: crypto_sign_seed_keypair() reads crypto_sign_SEEDBYTES bytes however
    // few it is given.
    const bool ok = seed.size() == crypto_sign_SEEDBYTES
        && crypto_sign_seed_keypair(
               m_public, m_secret, reinterpret_cast<const unsigned char *>(seed.constData()))
            == 0;
    sodium_memzero(seed.data(), size_t(seed.size()));
    if (!ok) {
        *error =
            QStringLiteral("%1 is not a signing key (tarnwick-server keygen writes one)").arg(path);
        return false;
    }
    m_loaded = true;
    return true;
}

QString ManifestSigner::publicKey() const
{
    return QString::fromLatin1(base64(m_public, sizeof m_public));
}

bool ManifestSigner::writeSignature(
    const QString &path, const QByteArray &signature, int *replaced, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    // mkstemp() fills in the six X in place. The file lies in the target's own folder because
    // rename() cannot cross file systems.
    QByteArray temporary = target + ".XXXXXX";
    // Created new (O_EXCL): a link planted at the temporary name is not followed either.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = QStringLiteral("Cannot write beside %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // mkstemp() creates the file with mode 0600, so it is opened up for other readers here.
    // fsync() comes before the rename, so the target's name does not come to stand for bytes still
    // unwritten.
    const bool written = ::fchmod(fd, 0644) == 0
        && ::write(fd, signature.constData(), size_t(signature.size())) == signature.size()
        && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    struct stat before;
    // lstat() reports a link itself, not what it points to, and has to run before rename() takes
    // the old entry away.
    const bool existed = ::lstat(target.constData(), &before) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        *error = QStringLiteral("Cannot write %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    *replaced = !existed ? 0 : S_ISLNK(before.st_mode) ? 2 : 1;
    return true;
}

QByteArray ManifestSigner::sign(const QByteArray &data) const
{
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature,
        nullptr,
        reinterpret_cast<const unsigned char *>(data.constData()),
        static_cast<unsigned long long>(data.size()),
        m_secret);
    return base64(signature, sizeof signature) + '\n';
}
