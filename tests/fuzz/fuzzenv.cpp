#include "fuzzenv.h"

#include "testenv.h"

#ifdef TARNWICK_FUZZ_WIDGETS
#include <QApplication>
#endif
#include <QDir>

#include <cstdio>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

int argc = 1;
char argv0[] = "tarnwick-fuzz";
char *argv[] = { argv0, nullptr };

// Never destroyed: the targets' own statics hold Qt objects until the process ends.
QCoreApplication *application = nullptr;

}

void FuzzEnv::init(App app)
{
    if (application)
        return;
    // Every input writes files (the settings file, archives, scripts): keep them in memory
    // where the machine offers a tmpfs that can run programs.
    struct statvfs shm = {};
    if (::statvfs("/dev/shm", &shm) == 0 && !(shm.f_flag & (ST_RDONLY | ST_NOEXEC))
        && ::access("/dev/shm", W_OK | X_OK) == 0)
        qputenv("TMPDIR", "/dev/shm");
    TestEnv::isolate();
    // Widgets are made but never shown, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TARNWICK_FUZZ_WIDGETS
    if (app == App::Widgets)
        application = new QApplication(argc, argv);
#else
    // The base-only variant has no widgets to offer.
    if (app == App::Widgets)
        fail("app == App::Core",
            __FILE__,
            __LINE__,
            QStringLiteral("widgets in a base-only target"));
#endif
    if (!application)
        application = new QCoreApplication(argc, argv);
    TestEnv::setIdentity();
}

QString FuzzEnv::dir(const char *name)
{
    const QString path = TestEnv::root() + QLatin1Char('/') + QString::fromUtf8(name);
    QDir().mkpath(path);
    return path;
}

void FuzzEnv::fail(const char *condition, const char *file, int line, const QString &detail)
{
    std::fprintf(stderr,
        "==INVARIANT== %s:%d: %s%s%s\n",
        file,
        line,
        condition,
        detail.isEmpty() ? "" : ": ",
        detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}
