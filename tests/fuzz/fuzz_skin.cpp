// A skin image as the preview takes it, without any OpenGL context.
#include "fuzzenv.h"

#include "gui/preview/skinpreview3d.h"

#include <cstddef>
#include <cstdint>

namespace {

class Probe : public SkinPreview3D
{
public:
    using SkinPreview3D::dirty;
    using SkinPreview3D::hasSkin;
    using SkinPreview3D::skin;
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
    preview->setSkin(data);
    FUZZ_CHECK(preview->dirty);
    FUZZ_CHECK(preview->hasSkin == !preview->skin.isNull());
    if (preview->hasSkin) {
        FUZZ_CHECK(preview->skin.width() > 0 && preview->skin.height() > 0);
        // Nothing larger than a skin can be is ever decoded for the preview.
        FUZZ_CHECK(preview->skin.width() <= SkinPreview3D::MAX_SKIN_SIDE
            && preview->skin.height() <= SkinPreview3D::MAX_SKIN_SIDE);
    }
    FUZZ_CHECK(!SkinPreview3D::isSkinTooLarge(data) || !preview->hasSkin);
    return 0;
}
