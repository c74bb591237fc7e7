// A launcher process in miniature, linked like the launcher without libarchive: checks ARCHIVE
// and unpacks it into DIR, then prints what it found.
//   archiveprobe ARCHIVE DIR
#include "base/archive/archivereader.h"

#include <QFile>
#include <QTextStream>

#include <dlfcn.h>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    QTextStream out(stdout);
    // RTLD_NOLOAD finds the library only if something loaded it already.
    const bool loaded = dlopen("libarchive.so.13", RTLD_NOW | RTLD_NOLOAD) != nullptr;
    out << "loaded at start: " << (loaded ? "yes" : "no") << '\n';
    ArchiveReader reader = ArchiveReader::fromFile(QFile::decodeName(argv[1]));
    out << "check " << int(reader.check()) << '\n';
    out << "extract " << int(reader.extractTo(QFile::decodeName(argv[2]))) << '\n';
    return 0;
}
