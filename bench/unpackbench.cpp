// Unpacks a runtime archive the way the launcher's install worker does and prints the seconds
// it took. The worker removes the archive it is given, so this works on a copy.
// Usage: bench_unpack ARCHIVE ROOT   (ROOT must exist and be empty)
#include "base/runtime/runtimeunpacker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: bench_unpack ARCHIVE ROOT\n";
        return 2;
    }
    const QString copy = args.at(2) + QStringLiteral("/jre-download.zip");
    if (!QFile::copy(args.at(1), copy)) {
        err << "cannot copy " << args.at(1) << " to " << copy << "\n";
        return 1;
    }
    std::atomic_bool cancel { false };
    QElapsedTimer clock;
    clock.start();
    const auto outcome = RuntimeUnpacker::run(copy, args.at(2), cancel);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (outcome != RuntimeUnpacker::Outcome::Installed) {
        err << "unpack failed with outcome " << static_cast<int>(outcome) << "\n";
        return 1;
    }
    out << seconds << "\n";
    return 0;
}
