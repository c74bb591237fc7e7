#pragma once

#include <QString>
#include <QTcpServer>

// "http://127.0.0.1:<port>" with a port nobody listens on: the window's manifest fetch and update
// check fail at once, locally.
inline QString closedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}
