/*
 * Constructs a plain QObject whose validate returns without emitting a signal.
 */
#include "authclient.h"

AuthClient::AuthClient(QObject* parent)
    : QObject(parent)
{
}

void AuthClient::validate(const QString&) { }
