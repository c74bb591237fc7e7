#pragma once

#include <QString>

// A fresh self-signed certificate for 127.0.0.1, made with openssl at test time, so no key
// is kept in the tree and none outlives its test.
namespace SelfSignedCert {

enum class Key { Ec, Rsa };

// Writes key.pem and cert.pem (valid two days, subjectAltName IP:127.0.0.1) into dir; false,
// with openssl's output as a warning, when that fails.
bool write(const QString &dir, Key key = Key::Ec);
QString keyPath(const QString &dir);
QString certPath(const QString &dir);

}
