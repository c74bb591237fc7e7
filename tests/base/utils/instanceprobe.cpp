// Starts as a launcher does with respect to other launchers: claims the one place in the
// runtime folder (XDG_RUNTIME_DIR, or the folder given as its second argument) with the request
// given as its first. Prints "primary" and then "request: <text>" for each later start's
// request, or "handed over" and exits 0, or "error: <text>" and exits 2.
#include "base/utils/singleinstance.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray request = argc > 1 ? QByteArray(argv[1]) : QByteArray("raise");
    SingleInstance instance(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    QTextStream out(stdout);
    QString error;
    if (!instance.claim(request, &error)) {
        if (!error.isEmpty()) {
            out << "error: " << error << Qt::endl;
            return 2;
        }
        out << "handed over" << Qt::endl;
        return 0;
    }
    QObject::connect(&instance, &SingleInstance::requested, &app, [&out](const QByteArray &text) {
        out << "request: " << QString::fromUtf8(text) << Qt::endl;
    });
    out << "primary" << Qt::endl;
    return app.exec();
}
