// A character model file as the preview's reader bakes it, without any widget.
#include "fuzzenv.h"

#include "base/model/modelreader.h"

#include <cstddef>
#include <cstdint>

namespace {

// Floats per baked box: six faces of two triangles, five floats per vertex.
constexpr qsizetype BOX_FLOATS = 6 * 6 * 5;

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Core);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(size));

    const ModelMesh mesh = ModelReader::read(data);
    FUZZ_CHECK(mesh.vertices.size() % BOX_FLOATS == 0, QString::number(mesh.vertices.size()));
    // Never more cubes baked than a model may draw, however often the outliner names them.
    FUZZ_CHECK(mesh.vertices.size() <= qsizetype(ModelReader::MAX_CUBE_REFERENCES) * BOX_FLOATS,
        QString::number(mesh.vertices.size()));
    FUZZ_CHECK(!mesh.tooManyCubes || !mesh.isValid(), mesh.error);
    if (!mesh.isValid()) {
        // The preview draws its default character instead: nothing of the file may remain.
        FUZZ_CHECK(mesh.vertices.isEmpty(), mesh.error);
        return 0;
    }
    FUZZ_CHECK(
        mesh.textureWidth >= 1 && mesh.textureWidth <= 128, QString::number(mesh.textureWidth));
    FUZZ_CHECK(
        mesh.textureHeight >= 1 && mesh.textureHeight <= 128, QString::number(mesh.textureHeight));
    return 0;
}
