/*
 * Turns textured boxes into a flat list of floats, ready to draw as triangles. bakeBox works out
 * six faces from one box and its place in the texture, and bakeFace appends each as two triangles.
 * A vertex is five floats, x, y, z, u, v, so a face adds 30 and a box 180. Output is only
 * appended, so several boxes can share one list.
 */
#include "base/boxmesh.h"

namespace {

void appendVertex(QList<float> &out, float x, float y, float z, float u, float v)
{
    out.append(x);
    out.append(y);
    out.append(z);
    out.append(u);
    out.append(v);
}

struct Corner
{
    float x, y, z, u, v;
};

}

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
    int axis)
{
    const float fw = float(texW);
    const float fh = float(texH);
    const float u0 = u / fw;
    const float u1 = (u + w) / fw;
    // v counts texels down from the top of the image, while the result grows upwards. With texH
    // 64, v 8 and h 8, vt is 56/64 = 0.875 and vb is 48/64 = 0.75.
    const float vt = (fh - v) / fh;
    const float vb = (fh - v - h) / fh;

    Corner a, b, c, f;
    // The axis is the one the face is flat along: 0 reads only y0, 1 only z0 and the default only
    // x0, so the caller passes the plane's position there.
    switch (axis) {
    case 0:
        a = { x0, y0, z1, u0, vt };
        b = { x0, y0, z0, u0, vb };
        c = { x1, y0, z0, u1, vb };
        f = { x1, y0, z1, u1, vt };
        break;
    case 1:
        a = { x0, y1, z0, u0, vt };
        b = { x0, y0, z0, u0, vb };
        c = { x1, y0, z0, u1, vb };
        f = { x1, y1, z0, u1, vt };
        break;
    default:
        // The image runs from z1 at its left edge to z0 at its right.
        a = { x0, y1, z0, u1, vt };
        b = { x0, y0, z0, u1, vb };
        c = { x0, y0, z1, u0, vb };
        f = { x0, y1, z1, u0, vt };
        break;
    }
    // Corners run around the rectangle, so both triangles share the diagonal a-c and wind the same
    // way.
    for (const Corner &p : { a, b, c, a, c, f })
        appendVertex(out, p.x, p.y, p.z, p.u, p.v);
}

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
    float texelScale)
{
    // Image areas follow the box before inflation.
    const float wt = (x1 - x0) * texelScale;
    const float ht = (y1 - y0) * texelScale;
    const float dt = (z1 - z0) * texelScale;

    // Sixteen model units make one world unit: x1 = 8 with inflate 0.5 becomes 8.5 / 16 = 0.53125.
    const float toWorld = 0.0625f;
    const float X0 = (x0 - inflate) * toWorld;
    const float Y0 = (y0 - inflate) * toWorld;
    const float Z0 = (z0 - inflate) * toWorld;
    const float X1 = (x1 + inflate) * toWorld;
    const float Y1 = (y1 + inflate) * toWorld;
    const float Z1 = (z1 + inflate) * toWorld;

    // top, bottom, z-min, z-max, x-min, x-max
    bakeFace(out, texW, texH, X0, Y1, Z0, X1, Y1, Z1, u + dt, v, wt, dt, 0);
    // The areas form an unfolded box: top and bottom in the first row, dt high, and the four sides
    // below. For an 8x8x8 box at u = v = 0 and scale 1, the top starts at (8, 0), the bottom at
    // (16, 0), and the sides at (8, 8), (24, 8), (0, 8) and (16, 8) in the order of the calls.
    bakeFace(out, texW, texH, X0, Y0, Z0, X1, Y0, Z1, u + dt + wt, v, wt, dt, 0);
    bakeFace(out, texW, texH, X0, Y0, Z0, X1, Y1, Z0, u + dt, v + dt, wt, ht, 1);
    bakeFace(out, texW, texH, X0, Y0, Z1, X1, Y1, Z1, u + 2 * dt + wt, v + dt, wt, ht, 1);
    bakeFace(out, texW, texH, X0, Y0, Z0, X0, Y1, Z1, u, v + dt, dt, ht, 2);
    bakeFace(out, texW, texH, X1, Y0, Z0, X1, Y1, Z1, u + dt + wt, v + dt, dt, ht, 2);
}
