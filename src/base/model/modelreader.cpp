/*
 * Turns the JSON text of a model file into a ModelMesh. read() settles the texture size first,
 * because both the range check and the texel scale depend on it, then collects the elements into a
 * map by uuid, and last walks the outliner tree, baking one box for each name found in that map.
 * Every fault leaves through failed(), so a mesh with an error text carries no vertices.
 */
#include "base/model/modelreader.h"

#include "base/model/boxmesh.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

#include <climits>
#include <cmath>

namespace {

// Corners and inflate are in model pixels. uv is the unscaled offset from the file and becomes
// texels only when multiplied by texelScale in bbWalk().
struct BbCube
{
    float from[3] = { 0, 0, 0 };
    float to[3] = { 0, 0, 0 };
    float uv[2] = { 0, 0 };
    float inflate = 0;
};

const QLatin1String PNG_DATA_PREFIX("data:image/png;base64,");

// Accepts 64 or 64.0 but not 64.5 or "64". Negative numbers pass too; the range check in read()
// rejects them.
bool isWholeInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::floor(d) == d && d >= double(INT_MIN) && d <= double(INT_MAX);
}

// False once the outliner names more cubes than a model may draw.
bool bbWalk(const QJsonValue &node,
    const QMap<QString, BbCube> &cubes,
    QList<float> &vertices,
    int *drawn,
    int texW,
    int texH,
    float texelScale)
{
    if (node.isString()) {
        // A name without a cube is skipped, neither counted nor treated as a fault.
        const auto it = cubes.constFind(node.toString());
        if (it == cubes.constEnd())
            return true;
        // Counted before the test, so cube 4096 is still drawn and the next one stops the walk.
        // The counter is shared by the whole tree, and a cube named twice counts twice.
        if (++*drawn > ModelReader::MAX_CUBE_REFERENCES)
            return false;
        const BbCube &c = it.value();
        // Only the uv offset is scaled here, since bakeBox() scales the box's edges itself: at
        // texelScale 2 an offset of 16 becomes texel 32.
        bakeBox(vertices,
            texW,
            texH,
            c.from[0],
            c.from[1],
            c.from[2],
            c.to[0],
            c.to[1],
            c.to[2],
            c.uv[0] * texelScale,
            c.uv[1] * texelScale,
            c.inflate,
            texelScale);
        return true;
    }
    // Anything that is neither a string nor an object turns into an empty object and is passed
    // over.
    const QJsonObject group = node.toObject();
    if (group.isEmpty())
        return true;
    // Groups only nest; their origins and names move nothing.
    const QJsonArray children = group.value(QLatin1String("children")).toArray();
    // Depth first, which gives the vertices the outliner's order. A false from any depth ends the
    // whole walk.
    for (const QJsonValue &child : children) {
        if (!bbWalk(child, cubes, vertices, drawn, texW, texH, texelScale))
            return false;
    }
    return true;
}

}

namespace {

// Takes the mesh by value, so whatever the caller set before the call, such as the texture or
// tooManyCubes, is kept; only boxes already baked are dropped.
ModelMesh failed(ModelMesh mesh, const char *why)
{
    mesh.vertices.clear();
    mesh.error = QString::fromLatin1(why);
    return mesh;
}

// The first texture's size and embedded PNG; a size that is no whole number leaves the
// one the resolution gave.
void readTexture(const QJsonArray &textures, double *texW, double *texH, QByteArray *png)
{
    if (textures.isEmpty())
        return;
    const QJsonObject first = textures.first().toObject();
    const QJsonValue w = first.value(QLatin1String("width"));
    const QJsonValue h = first.value(QLatin1String("height"));
    if (isWholeInt(w))
        *texW = w.toDouble();
    if (isWholeInt(h))
        *texH = h.toDouble();
    const QJsonValue source = first.value(QLatin1String("source"));
    if (source.isString()) {
        const QString text = source.toString();
        // Without this exact prefix the PNG stays empty, which is no fault of the model.
        if (text.startsWith(PNG_DATA_PREFIX))
            *png = QByteArray::fromBase64(text.mid(PNG_DATA_PREFIX.size()).toLatin1());
    }
}

// The cubes by uuid; false when any element is not a box-UV cube with two corners.
bool readCubes(const QJsonArray &elements, QMap<QString, BbCube> *cubes)
{
    for (const QJsonValue &entry : elements) {
        const QJsonObject element = entry.toObject();
        const QJsonValue boxUv = element.value(QLatin1String("box_uv"));
        // A missing box_uv counts as false, so one such element makes the whole file unusable.
        if (!boxUv.isBool() || !boxUv.toBool())
            return false;
        const QJsonArray from = element.value(QLatin1String("from")).toArray();
        const QJsonArray to = element.value(QLatin1String("to")).toArray();
        // A missing corner reads as an empty array and ends here, while a coordinate that is no
        // number becomes 0 below.
        if (from.size() != 3 || to.size() != 3)
            return false;
        BbCube cube;
        for (int i = 0; i < 3; ++i) {
            cube.from[i] = float(from.at(i).toDouble(0.0));
            cube.to[i] = float(to.at(i).toDouble(0.0));
        }
        const QJsonArray uv = element.value(QLatin1String("uv_offset")).toArray();
        // An absent offset, or one of another length, leaves the cube's area starting at 0, 0.
        if (uv.size() == 2) {
            cube.uv[0] = float(uv.at(0).toDouble(0.0));
            cube.uv[1] = float(uv.at(1).toDouble(0.0));
        }
        cube.inflate = float(element.value(QLatin1String("inflate")).toDouble(0.0));
        // With a repeated uuid the later element replaces the earlier one.
        cubes->insert(element.value(QLatin1String("uuid")).toString(), cube);
    }
    return true;
}

}

ModelMesh ModelReader::read(const QByteArray &json)
{
    ModelMesh mesh;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Only a parse failure is caught here; a document whose root is an array gives an empty object
    // and fails as having no elements.
    if (doc.isNull())
        return failed(mesh, "not JSON");
    const QJsonObject root = doc.object();
    const QJsonArray elements = root.value(QLatin1String("elements")).toArray();
    if (elements.isEmpty())
        return failed(mesh, "no elements");

    const QJsonObject resolution = root.value(QLatin1String("resolution")).toObject();
    const QJsonValue widthValue = resolution.value(QLatin1String("width"));
    const QJsonValue heightValue = resolution.value(QLatin1String("height"));
    // Zero, negative and non-numeric widths all fall back to 64. The height falls back to the
    // width settled here, so a width of 32 alone means 32 x 32.
    double rw = widthValue.isDouble() ? widthValue.toDouble() : 64.0;
    if (!(rw > 0))
        rw = 64.0;
    double rh = heightValue.isDouble() ? heightValue.toDouble() : rw;
    if (!(rh > 0))
        rh = rw;
    // Kept as doubles until the range check, so huge resolutions are rejected, not wrapped.
    double texW = std::trunc(2.0 * rw);
    // Each side is twice the resolution unless the texture states its own: 64 gives 128, the
    // largest size accepted, while 65 passes only if the texture replaces it.
    double texH = std::trunc(2.0 * rh);
    readTexture(root.value(QLatin1String("textures")).toArray(), &texW, &texH, &mesh.texturePng);
    // Checked after the texture had its say, and before the conversions to int below, which
    // therefore cannot overflow.
    if (!(texW >= 1 && texW <= 128 && texH >= 1 && texH <= 128))
        return failed(mesh, "texture size out of range");

    QMap<QString, BbCube> cubes;
    if (!readCubes(elements, &cubes))
        return failed(mesh, "an element is not a box-UV cube");

    mesh.textureWidth = int(texW);
    mesh.textureHeight = int(texH);
    // Dividing by 64 makes a texture 64 wide one texel per model pixel and one 128 wide two. The
    // width alone decides, for vertical sizes as well.
    const float texelScale = float(mesh.textureWidth) * 0.015625f;
    const QJsonArray outliner = root.value(QLatin1String("outliner")).toArray();
    int drawn = 0;
    for (const QJsonValue &node : outliner) {
        if (!bbWalk(node,
                cubes,
                mesh.vertices,
                &drawn,
                mesh.textureWidth,
                mesh.textureHeight,
                texelScale)) {
            // Set before failed() is called, because that works on a copy.
            mesh.tooManyCubes = true;
            return failed(mesh, "too many cubes drawn");
        }
    }
    // A missing outliner, or one that names no known cube, gives a valid mesh without vertices.
    return mesh;
}
