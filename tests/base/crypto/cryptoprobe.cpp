// A launcher process in miniature, linked like the launcher without libcrypto: hashes FILE
// and checks its Ed25519 signature, then prints what it found.
//   cryptoprobe FILE KEY_HEX SIGNATURE_HEX
#include "base/crypto/manifestsignature.h"
#include "base/crypto/sha256.h"

#include <QFile>
#include <QTextStream>

#include <dlfcn.h>

#include <array>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 2;
    const QString path = QFile::decodeName(argv[1]);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray data = file.readAll();
    QTextStream out(stdout);

    // RTLD_NOLOAD finds the library only if something loaded it already.
    const bool loaded = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD) != nullptr;
    out << "loaded at start: " << (loaded ? "yes" : "no") << '\n';

    // The first use comes from several threads at once, as from the digest workers.
    std::array<QString, 4> digests;
    std::array<std::thread, 4> threads;
    for (size_t i = 0; i < threads.size(); ++i)
        threads[i] = std::thread([&digests, &data, i] {
            digests[i] = Sha256::hex(data);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &digest : digests)
        out << "digest " << digest << '\n';
    out << "file digest " << Sha256::fileHex(path) << '\n';

    const ManifestSignature signature({ QByteArray::fromHex(argv[2]) });
    out << "verifies " << (signature.verifies(data, QByteArray::fromHex(argv[3])) ? "yes" : "no")
        << '\n';
    return 0;
}
