// The restart script filled with arbitrary paths. It must always be seven shell commands with
// each path one word: "sh -n" accepts it, and run against stand-ins for mv, chmod, rm, rmdir and
// the launcher it hands each of them exactly the paths it was given.
#include "fuzzenv.h"

#include "base/update/updatemanager.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes its arguments, each ended by a NUL, to a file named after itself; paths hold no NUL.
const char STAND_IN[] = "#!/bin/sh\n"
                        "printf '%s\\0' \"$@\" >\"$RESTART_LOG/${0##*/}.tmp\"\n"
                        "mv_=$RESTART_LOG/${0##*/}; exec /bin/mv \"$mv_.tmp\" \"$mv_\"\n";
// The launcher the script starts: sends the path it was started by through a FIFO.
const char LAUNCHER[] = "#!/bin/sh\n"
                        "printf '%s\\0' \"$0\" >\"$RESTART_LOG/launcher\"\n";

void writeFile(const QString &path, const QByteArray &data, bool executable)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), path);
    FUZZ_CHECK(file.write(data) == data.size(), path);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An absolute path below base made of the input's text; "." and ".." parts are dropped, so the
// path stays below base, and over-long parts are cut to what the file system takes.
QString pathFrom(const QString &base, const QByteArray &bytes, const QString &fallback)
{
    QStringList parts;
    for (const QString &part : QString::fromUtf8(bytes).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        QString cut = part;
        while (QFile::encodeName(cut).size() > 200)
            cut.chop(1);
        cut.remove(QChar(0));
        if (!cut.isEmpty())
            parts << cut;
        if (parts.size() == 4)
            break;
    }
    if (parts.isEmpty())
        parts << fallback;
    return base + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// The arguments a stand-in was called with; empty until it has run.
QStringList arguments(const QString &log, const char *name)
{
    QFile file(log + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList fields;
    const QList<QByteArray> raw = file.readAll().split('\0');
    for (qsizetype i = 0; i + 1 < raw.size(); ++i)
        fields << QFile::decodeName(raw.at(i));
    return fields;
}

// Runs argv with env and waits for it; stderr goes to errors. posix_spawn, because forking a
// process of this size for every input would dominate the run.
int run(const QList<QByteArray> &argv, const QList<QByteArray> &env, const QString &errors)
{
    std::vector<char *> args;
    for (const QByteArray &arg : argv)
        args.push_back(const_cast<char *>(arg.constData()));
    args.push_back(nullptr);
    std::vector<char *> vars;
    for (const QByteArray &var : env)
        vars.push_back(const_cast<char *>(var.constData()));
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray errorsName = QFile::encodeName(errors);
    posix_spawn_file_actions_addopen(
        &actions, 2, errorsName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    FUZZ_CHECK(spawned == 0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

qint64 deadPid()
{
    // Above the largest process id the system hands out: never a running process, even on a
    // busy machine where a finished child's id is soon taken again.
    QFile file(QStringLiteral("/proc/sys/kernel/pid_max"));
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    const qint64 max = file.readAll().trimmed().toLongLong();
    FUZZ_CHECK(max > 0);
    return max + 1;
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Core);
    const QString bin = FuzzEnv::dir("stand-ins");
    for (const char *name : { "mv", "chmod", "rm", "rmdir", "sleep" })
        writeFile(bin + QLatin1Char('/') + QLatin1String(name), STAND_IN, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static const QString bin = FuzzEnv::dir("stand-ins");
    static const QString base = FuzzEnv::dir("install");
    static const QString log = FuzzEnv::dir("logs");
    static const qint64 pid = deadPid();

    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(size));
    const qsizetype split = data.indexOf('\n');
    const QString exe = pathFrom(base, split < 0 ? data : data.left(split), QStringLiteral("exe"));
    QString staged = split < 0 ? exe + QStringLiteral(".new")
                               : pathFrom(base, data.mid(split + 1), QStringLiteral("staged"));
    if (staged == exe)
        staged += QStringLiteral(".new");

    QDir(base).removeRecursively();
    QDir().mkpath(QFileInfo(exe).path());
    // A path part used as a folder by one path and as a file by the other can't exist at once.
    if (!QDir().mkpath(QFileInfo(staged).path()) || QFileInfo(exe).isDir())
        return 0;
    writeFile(exe, LAUNCHER, true);
    QDir(log).removeRecursively();
    QDir().mkpath(log);

    const QString script = FuzzEnv::dir("scripts") + QStringLiteral("/tarnwick_launcher_update.sh");
    const QString text = UpdateManager::restartScript(pid, staged, exe);
    writeFile(script, text.toLocal8Bit(), false);

    const QString errors = log + QStringLiteral("/stderr");
    const QByteArray scriptName = QFile::encodeName(script);
    FUZZ_CHECK(run({ "/bin/sh", "-n", scriptName }, {}, errors) == 0, readText(errors) + text);

    const QByteArray fifo = QFile::encodeName(log + QStringLiteral("/launcher"));
    FUZZ_CHECK(::mkfifo(fifo.constData(), 0600) == 0);
    const int exit = run({ "/bin/sh", scriptName },
        { "PATH=" + QFile::encodeName(bin), "RESTART_LOG=" + QFile::encodeName(log) },
        errors);
    FUZZ_CHECK(exit == 0, readText(errors) + text);

    // Each stand-in got its one path as one argument.
    FUZZ_CHECK(arguments(log, "mv") == QStringList({ staged, exe }), text);
    FUZZ_CHECK(arguments(log, "chmod") == QStringList({ QStringLiteral("+x"), exe }), text);
    FUZZ_CHECK(arguments(log, "rm") == QStringList({ QStringLiteral("-f"), script }), text);
    FUZZ_CHECK(arguments(log, "rmdir") == QStringList({ FuzzEnv::dir("scripts") }), text);
    FUZZ_CHECK(arguments(log, "sleep").isEmpty(), text);
    // The launcher runs in the background: reading the FIFO waits until it has written.
    FUZZ_CHECK(arguments(log, "launcher") == QStringList({ exe }), text);
    return 0;
}
