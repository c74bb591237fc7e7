// A character model file as the preview reads it, without any OpenGL context.
#include "fuzzenv.h"

#include "gui/skinpreview3d.h"

#include <cstddef>
#include <cstdint>

namespace {

// Floats per baked box: six faces of two triangles, five floats per vertex.
constexpr qsizetype BOX_FLOATS = 6 * 6 * 5;

class Probe : public SkinPreview3D
{
public:
    using SkinPreview3D::dirty;
    using SkinPreview3D::glReady;
    using SkinPreview3D::hasModelTexture;
    using SkinPreview3D::model;
    using SkinPreview3D::modelTexture;
};

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzEnv::init(FuzzEnv::App::Widgets);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static Probe *preview = new Probe;
    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(size));

    preview->dirty = false;
    preview->setModel(data);
    // A file the reader cannot use still leaves a drawable model: the default character.
    FUZZ_CHECK(preview->model.valid);
    FUZZ_CHECK(preview->dirty);
    FUZZ_CHECK(!preview->glReady);
    FUZZ_CHECK(preview->model.vertices.size() % BOX_FLOATS == 0,
        QString::number(preview->model.vertices.size()));
    FUZZ_CHECK(preview->hasModelTexture == !preview->modelTexture.isNull());
    return 0;
}
