/*
 * Decides whether names, passwords, skins and models sent by users are acceptable, and collects a
 * readable reason for each rule they break. A skin first passes a cheap look at its size and
 * header, and is decoded with libspng only if that found nothing; the decoded pixels can then be
 * encoded into a fresh PNG. A model is parsed as JSON, and its cubes are counted both as listed
 * and as drawn through the outliner. Nothing is kept between calls except constant patterns.
 */
#include "rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Decoded
{
    // Empty means the decode succeeded. Otherwise the pixels may be missing or only partly filled
    // and must not be used.
    QString error;
    quint32 width = 0;
    quint32 height = 0;
    std::vector<unsigned char> pixels; // RGBA, 8 bits a channel
};

// The whole image decoded, every chunk's checksum checked, through to its end: only
// data that any viewer reads the same way is accepted. The pixels take exactly the size
// the header's width and height give; libspng stops inflating the image data there.
Decoded decode(const QByteArray &png, quint32 width, quint32 height)
{
    Decoded decoded;
    decoded.width = width;
    decoded.height = height;
    // The context is freed on every return path by the deleter given here.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) {
        decoded.error = QStringLiteral("out of memory");
        return decoded;
    }
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_image_limits(ctx.get(), width, height);
    // Compressed text and profiles may not unpack to more than this in all.
    const size_t bound = static_cast<size_t>(Rules::SKIN_MAX_BYTES);
    spng_set_chunk_limits(ctx.get(), bound, bound);
    // Caps the number of chunks as well, since many tiny ones could stay under the byte bounds.
    spng_set_option(ctx.get(), SPNG_CHUNK_COUNT_LIMIT, 256);
    // The context reads from this buffer while decoding, so png has to outlive it.
    int rc = spng_set_png_buffer(ctx.get(), png.constData(), static_cast<size_t>(png.size()));
    size_t size = 0;
    if (rc == 0)
        rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    // Four bytes a pixel: 64x64 gives 16384 bytes and 128x128 gives 65536. The cast comes before
    // the multiplication so that it is done in size_t.
    if (rc == 0 && size != size_t(width) * height * 4) {
        decoded.error = QStringLiteral("unexpected image size");
        return decoded;
    }
    decoded.pixels.resize(rc == 0 ? size : 0);
    if (rc == 0) {
        // SPNG_DECODE_TRNS turns a transparency chunk into alpha, so an image without an alpha
        // channel keeps its see-through pixels in RGBA.
        rc = spng_decode_image(ctx.get(),
            decoded.pixels.data(),
            decoded.pixels.size(),
            SPNG_FMT_RGBA8,
            SPNG_DECODE_TRNS);
    }
    // Decoding the pixels stops at the image data. This reads the chunks after it up to the end,
    // so a file cut off behind its pixels is refused as well.
    if (rc == 0)
        rc = spng_decode_chunks(ctx.get());
    if (rc != 0)
        decoded.error = QString::fromUtf8(spng_strerror(rc));
    return decoded;
}

// Writes the pixels as a plain RGBA PNG held in memory. Empty when libspng cannot create the
// context or fails at any step.
QByteArray encode(const Decoded &image)
{
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(
        spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx)
        return {};
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // Zeroed first, so the fields not set below keep the value 0: standard compression and filter
    // methods, no interlacing.
    spng_ihdr ihdr {};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (rc == 0) {
        rc = spng_encode_image(ctx.get(),
            image.pixels.data(),
            image.pixels.size(),
            SPNG_FMT_PNG,
            SPNG_ENCODE_FINALIZE);
    }
    size_t length = 0;
    int error = 0;
    // The buffer now belongs to this function and was allocated with malloc, so it is released
    // with free on both paths below, after the QByteArray has made its copy.
    void *buffer = rc == 0 ? spng_get_png_buffer(ctx.get(), &length, &error) : nullptr;
    if (!buffer || error != 0) {
        std::free(buffer);
        return {};
    }
    const QByteArray png(static_cast<const char *>(buffer), static_cast<qsizetype>(length));
    std::free(buffer);
    return png;
}

// The skin's reasons for refusal; `decoded` gets its pixels when there are none.
QStringList checkSkinImage(const QByteArray &png, Decoded *decoded)
{
    // Reasons add up where the checks can go on: a file that is too large and 32x32 gets both
    // texts. Decoding needs an empty list, so an oversized file is never unpacked.
    QStringList reasons;
    if (png.size() > Rules::SKIN_MAX_BYTES)
        reasons
            << QStringLiteral("Skin file is larger than %1 KiB").arg(Rules::SKIN_MAX_BYTES / 1024);
    // Static, so it is built once. The length is given outright, as the bytes are data and not a
    // text.
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // The IHDR chunk must come first: length 13, type, then width and height big-endian.
    if (png.size() < 24 || !png.startsWith(signature) || png.mid(12, 4) != "IHDR") {
        reasons << QStringLiteral("Skin must be a PNG image");
        return reasons;
    }
    // Reads four bytes, highest first: 00 00 00 40 gives 64. The bytes are unsigned and widened
    // before the shift, so a high bit cannot spread as a sign. The size check above guarantees the
    // 24 bytes that the offsets 16 and 20 need.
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
        *decoded = decode(png, width, height);
        if (!decoded->error.isEmpty())
            reasons
                << QStringLiteral("Skin image is damaged or incomplete (%1)").arg(decoded->error);
    }
    return reasons;
}

// Cubes drawn through the outliner, walked as the launcher walks it, at any depth (with a
// list of its own rather than recursion); stops counting past the bound.
int countReferences(const QJsonArray &outliner, const QSet<QString> &cubes)
{
    // The two vectors form one stack: next[i] is the position reached in lists[i], so both must be
    // pushed and popped together.
    int count = 0;
    std::vector<QJsonArray> lists { outliner };
    std::vector<qsizetype> next { 0 };
    // Each step adds at most one, so the result never exceeds the bound plus one, 4097, which is
    // enough for the caller to refuse.
    while (!lists.empty() && count <= Rules::MODEL_MAX_CUBE_REFERENCES) {
        if (next.back() >= lists.back().size()) {
            lists.pop_back();
            next.pop_back();
            continue;
        }
        // The position moves on before any push, so the walk resumes behind this node once its
        // children are done. The node is a copy and stays valid when the vectors grow.
        const QJsonValue node = lists.back().at(next.back()++);
        if (node.isString()) {
            // Adds 1 for a listed cube and 0 for an unknown name. A cube named three times counts
            // three times.
            count += cubes.contains(node.toString());
            continue;
        }
        // Anything that is not a group with a children list yields an empty array here and is
        // passed over.
        const QJsonArray children = node.toObject().value(QLatin1String("children")).toArray();
        if (!children.isEmpty()) {
            lists.push_back(children);
            next.push_back(0);
        }
    }
    return count;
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
    // The star lets an empty name pass this pattern, so it is refused for its length alone and not
    // for its letters as well.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_]*$"));
    if (!allowed.match(name).hasMatch())
        reasons << QStringLiteral("Username may only contain letters, digits and _");
    return reasons;
}

QString nameKey(const QString &name)
{
    // Refused names stop here, so callers have to treat an empty key as no account.
    if (!checkUsername(name).isEmpty())
        return {};
    QString key = name;
    for (QChar &c : key) {
        // Only A to Z move, by 32 each, whatever the locale: Steve_01 becomes steve_01.
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return key;
}

QStringList checkPassword(const QString &password)
{
    // Lengths are in UTF-16 units as QString counts them, so a character outside the basic plane,
    // such as an emoji, counts as two.
    QStringList reasons;
    if (password.size() < PASSWORD_MIN)
        reasons << QStringLiteral("Password must be at least %1 characters long").arg(PASSWORD_MIN);
    if (password.size() > PASSWORD_MAX)
        reasons << QStringLiteral("Password must be at most %1 characters long").arg(PASSWORD_MAX);
    return reasons;
}

QStringList checkSkin(const QByteArray &png)
{
    // The pixels are thrown away; the decode is done only for its verdict.
    Decoded decoded;
    return checkSkinImage(png, &decoded);
}

QByteArray reencodeSkin(const QByteArray &png)
{
    // Runs the full check again instead of relying on an earlier checkSkin call. An empty result
    // can also mean that encoding failed.
    Decoded decoded;
    if (!checkSkinImage(png, &decoded).isEmpty())
        return {};
    return encode(decoded);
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
    // Only an explicit false is refused. A model without meta or without box_uv compares as
    // undefined and passes.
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
    // The size is tested before the entries, so a shorter list is never indexed. [0, 8, 0] passes;
    // [0, 8] and [0, "8", 0] do not.
    auto isVector = [](const QJsonValue &v) {
        const QJsonArray a = v.toArray();
        return v.isArray() && a.size() == 3 && a[0].isDouble() && a[1].isDouble()
            && a[2].isDouble();
    };
    QSet<QString> uuids;
    for (const QJsonValue &value : elements)
        uuids.insert(value.toObject().value(QLatin1String("uuid")).toString());
    // A missing outliner reads as an empty array and counts zero.
    const int references = countReferences(root.value(QLatin1String("outliner")).toArray(), uuids);
    if (references > MODEL_MAX_CUBE_REFERENCES)
        reasons << QStringLiteral("Model draws more than %1 cubes").arg(MODEL_MAX_CUBE_REFERENCES);
    // Flags rather than texts inside the loop, so a hundred bad elements still give one reason of
    // each kind.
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
        // An element without a type is taken as a cube.
        if (!type.isUndefined() && type != QJsonValue(QStringLiteral("cube")))
            notCube = true;
    }
    if (badShape)
        reasons << QStringLiteral("Every element needs \"from\" and \"to\" of three numbers");
    // The meta check above may already have given this text; it must be the same wording in all
    // three places to be found.
    if (notBox && !reasons.contains(QStringLiteral("Model must use box UV")))
        reasons << QStringLiteral("Model must use box UV");
    if (notCube)
        reasons << QStringLiteral("Model may only contain cubes");
    return reasons;
}

bool isUuid(const QString &text)
{
    // Lower-case hex only, in groups of 8, 4, 4, 4 and 12, so an id written in capitals does not
    // match.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(text).hasMatch();
}

}
