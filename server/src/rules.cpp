#include "rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace Rules {

QStringList checkUsername(const QString &name)
{
    QStringList reasons;
    if (name.size() < USERNAME_MIN || name.size() > USERNAME_MAX)
        reasons << QStringLiteral("Username must be %1 to %2 characters long")
                       .arg(USERNAME_MIN)
                       .arg(USERNAME_MAX);
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_]*$"));
    if (!allowed.match(name).hasMatch())
        reasons << QStringLiteral("Username may only contain letters, digits and _");
    return reasons;
}

QStringList checkPassword(const QString &password)
{
    QStringList reasons;
    if (password.size() < PASSWORD_MIN)
        reasons << QStringLiteral("Password must be at least %1 characters long").arg(PASSWORD_MIN);
    if (password.size() > PASSWORD_MAX)
        reasons << QStringLiteral("Password must be at most %1 characters long").arg(PASSWORD_MAX);
    return reasons;
}

QStringList checkSkin(const QByteArray &png)
{
    QStringList reasons;
    if (png.size() > SKIN_MAX_BYTES)
        reasons << QStringLiteral("Skin file is larger than %1 KiB").arg(SKIN_MAX_BYTES / 1024);
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // The IHDR chunk must come first: length 13, type, then width and height big-endian.
    if (png.size() < 24 || !png.startsWith(signature) || png.mid(12, 4) != "IHDR") {
        reasons << QStringLiteral("Skin must be a PNG image");
        return reasons;
    }
    auto be32 = [&png](int at) {
        const auto *p = reinterpret_cast<const unsigned char *>(png.constData() + at);
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    const quint32 width = be32(16);
    const quint32 height = be32(20);
    if (!((width == 64 && height == 64) || (width == 128 && height == 128)))
        reasons << QStringLiteral("Skin must be 64x64 or 128x128 pixels, not %1x%2")
                       .arg(width)
                       .arg(height);
    return reasons;
}

QStringList checkModel(const QByteArray &json)
{
    QStringList reasons;
    if (json.size() > MODEL_MAX_BYTES)
        reasons << QStringLiteral("Model file is larger than %1 KiB").arg(MODEL_MAX_BYTES / 1024);
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        reasons << QStringLiteral("Model must be a Blockbench model (a JSON object)");
        return reasons;
    }
    const QJsonObject root = doc.object();
    if (root.value(QLatin1String("meta")).toObject().value(QLatin1String("box_uv"))
        == QJsonValue(false))
        reasons << QStringLiteral("Model must use box UV");
    const QJsonValue elementsValue = root.value(QLatin1String("elements"));
    if (!elementsValue.isArray()) {
        reasons << QStringLiteral("Model has no \"elements\" list");
        return reasons;
    }
    const QJsonArray elements = elementsValue.toArray();
    if (elements.size() > MODEL_MAX_CUBES)
        reasons << QStringLiteral("Model has more than %1 cubes").arg(MODEL_MAX_CUBES);
    auto isVector = [](const QJsonValue &v) {
        const QJsonArray a = v.toArray();
        return v.isArray() && a.size() == 3 && a[0].isDouble() && a[1].isDouble()
            && a[2].isDouble();
    };
    bool badShape = false;
    bool notBox = false;
    bool notCube = false;
    for (const QJsonValue &value : elements) {
        const QJsonObject element = value.toObject();
        if (!value.isObject() || !isVector(element.value(QLatin1String("from")))
            || !isVector(element.value(QLatin1String("to"))))
            badShape = true;
        if (element.value(QLatin1String("box_uv")) == QJsonValue(false))
            notBox = true;
        const QJsonValue type = element.value(QLatin1String("type"));
        if (!type.isUndefined() && type != QJsonValue(QStringLiteral("cube")))
            notCube = true;
    }
    if (badShape)
        reasons << QStringLiteral("Every element needs \"from\" and \"to\" of three numbers");
    if (notBox && !reasons.contains(QStringLiteral("Model must use box UV")))
        reasons << QStringLiteral("Model must use box UV");
    if (notCube)
        reasons << QStringLiteral("Model may only contain cubes");
    return reasons;
}

bool isUuid(const QString &text)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(text).hasMatch();
}

}
