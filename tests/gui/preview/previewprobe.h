#pragma once

#include "gui/preview/skinpreview3d.h"

// Opens the preview's state to the tests.
class PreviewProbe : public SkinPreview3D
{
public:
    using SkinPreview3D::bakeDefaultModel;
    using SkinPreview3D::dirty;
    using SkinPreview3D::distance;
    using SkinPreview3D::glReady;
    using SkinPreview3D::grabbed;
    using SkinPreview3D::hasModelTexture;
    using SkinPreview3D::hasSkin;
    using SkinPreview3D::model;
    using SkinPreview3D::modelTexture;
    using SkinPreview3D::pitch;
    using SkinPreview3D::skin;
    using SkinPreview3D::timer;
    using SkinPreview3D::vertexCount;
    using SkinPreview3D::yaw;
};
