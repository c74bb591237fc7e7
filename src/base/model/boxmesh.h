#pragma once

#include <QList>

// Triangle baking for the preview. Every vertex is five floats: x, y, z (world units, y up)
// and u, v (texture coordinates, v = 1 at the image's top row). A rectangle is 6 vertices.

// Appends one textured rectangle. (x0, y0, z0) and (x1, y1, z1) are opposite corners in world
// units; the plane's own coordinate always comes from the first corner. (u, v) is the top-left
// texel of the image area (rows counted from the top), w x h its size in texels. axis 0 lies
// across y, 1 across z, 2 across x.
void bakeFace(QList<float> &out,
    int texW,
    int texH,
    float x0,
    float y0,
    float z0,
    float x1,
    float y1,
    float z1,
    float u,
    float v,
    float w,
    float h,
    int axis);

// Appends one box with a box UV unwrap starting at texel (u, v). Corners and inflate are in
// model pixels (16 to a world unit); texelScale is texels per model pixel. Inflation grows the
// drawn box, never its image areas.
void bakeBox(QList<float> &out,
    int texW,
    int texH,
    float x0,
    float y0,
    float z0,
    float x1,
    float y1,
    float z1,
    float u,
    float v,
    float inflate,
    float texelScale);
