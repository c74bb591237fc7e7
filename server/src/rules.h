#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the server accepts from users. Each check returns the reasons a value is
// refused, one text per broken rule; an empty list means accepted.
namespace Rules {

constexpr int USERNAME_MIN = 3;
constexpr int USERNAME_MAX = 16;
constexpr int PASSWORD_MIN = 8;
constexpr int PASSWORD_MAX = 128;
constexpr qint64 SKIN_MAX_BYTES = 256 * 1024;
constexpr qint64 MODEL_MAX_BYTES = 512 * 1024;
constexpr int MODEL_MAX_CUBES = 512;
// Cubes drawn: the outliner may name one cube many times, and each is baked again.
constexpr int MODEL_MAX_CUBE_REFERENCES = 4096;

QStringList checkUsername(const QString &name);
// The one folding of account names, for lookups, uniqueness and the login throttle alike:
// names are ASCII letters, digits and _, so ASCII lower case. Empty for a text that
// checkUsername refuses, which therefore names no account.
QString nameKey(const QString &name);
QStringList checkPassword(const QString &password);
QStringList checkSkin(const QByteArray &png);
// The skin as it is stored and served: a new PNG made from the pixels checkSkin decoded,
// so nothing of the upload but its image reaches other players. Empty when checkSkin
// would refuse it.
QByteArray reencodeSkin(const QByteArray &png);
QStringList checkModel(const QByteArray &json);

// Server-made account ids: the only text that may become part of a stored file's name.
bool isUuid(const QString &text);

}
