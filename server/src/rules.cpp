#include "rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <spng.h>

#include <memory>
#include <vector>

namespace {

// The whole image decoded, every chunk's checksum checked, through to its end: only
// data that any viewer reads the same way is stored and handed to other players.
QString decodeError(const QByteArray &png, quint32 width, quint32 height)
{
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx)
        return QStringLiteral("out of memory");
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_image_limits(ctx.get(), width, height);
    // Compressed text and profiles may not unpack to more than this in all.
    const size_t bound = static_cast<size_t>(Rules::SKIN_MAX_BYTES);
    spng_set_chunk_limits(ctx.get(), bound, bound);
    spng_set_option(ctx.get(), SPNG_CHUNK_COUNT_LIMIT, 256);
    int rc = spng_set_png_buffer(ctx.get(), png.constData(), static_cast<size_t>(png.size()));
    size_t size = 0;
    if (rc == 0)
        rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    if (rc == 0 && size != size_t(width) * height * 4)
        return QStringLiteral("unexpected image size");
    std::vector<unsigned char> pixels(rc == 0 ? size : 0);
    if (rc == 0)
        rc = spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8, 0);
    if (rc == 0)
        rc = spng_decode_chunks(ctx.get());
    return rc == 0 ? QString() : QString::fromUtf8(spng_strerror(rc));
}

void countReferences(const QJsonValue &node, const QSet<QString> &cubes, int depth, int *count)
{
    if (node.isString()) {
        *count += cubes.contains(node.toString());
        return;
    }
    if (depth > 256)
        return;
    const QJsonArray children = node.toObject().value(QLatin1String("children")).toArray();
    for (const QJsonValue &child : children) {
        countReferences(child, cubes, depth + 1, count);
        if (*count > Rules::MODEL_MAX_CUBE_REFERENCES)
            return;
    }
}

}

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

QString nameKey(const QString &name)
{
    if (!checkUsername(name).isEmpty())
        return {};
    QString key = name;
    for (QChar &c : key) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return key;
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
    if (reasons.isEmpty()) {
        const QString error = decodeError(png, width, height);
        if (!error.isEmpty())
            reasons << QStringLiteral("Skin image is damaged or incomplete (%1)").arg(error);
    }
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
    QSet<QString> uuids;
    for (const QJsonValue &value : elements)
        uuids.insert(value.toObject().value(QLatin1String("uuid")).toString());
    int references = 0;
    for (const QJsonValue &node : root.value(QLatin1String("outliner")).toArray())
        countReferences(node, uuids, 0, &references);
    if (references > MODEL_MAX_CUBE_REFERENCES)
        reasons << QStringLiteral("Model draws more than %1 cubes").arg(MODEL_MAX_CUBE_REFERENCES);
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
