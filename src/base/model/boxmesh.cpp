#include "base/model/boxmesh.h"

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
    const float vt = (fh - v) / fh;
    const float vb = (fh - v - h) / fh;

    Corner a, b, c, f;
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
    for (const Corner &p : { a, b, c, a, c, f })
        appendVertex(out, p.x, p.y, p.z, p.u, p.v);
}

namespace {

// One rectangle from the corners that meet the image area's top left, top right, bottom right
// and bottom left (u, v, w, h); wound counter-clockwise from outside. An area read as seen from
// inside the box takes mirrored, so that the winding still faces out.
void bakeQuad(QList<float> &out,
    int texW,
    int texH,
    const float (&corners)[4][3],
    float u,
    float v,
    float w,
    float h,
    bool mirrored = false)
{
    const float fw = float(texW);
    const float fh = float(texH);
    const float u0 = u / fw;
    const float u1 = (u + w) / fw;
    const float vt = (fh - v) / fh;
    const float vb = (fh - v - h) / fh;
    const Corner tl { corners[0][0], corners[0][1], corners[0][2], u0, vt };
    const Corner tr { corners[1][0], corners[1][1], corners[1][2], u1, vt };
    const Corner br { corners[2][0], corners[2][1], corners[2][2], u1, vb };
    const Corner bl { corners[3][0], corners[3][1], corners[3][2], u0, vb };
    if (mirrored) {
        for (const Corner &p : { tl, br, bl, tl, tr, br })
            appendVertex(out, p.x, p.y, p.z, p.u, p.v);
        return;
    }
    for (const Corner &p : { tl, bl, br, tl, br, tr })
        appendVertex(out, p.x, p.y, p.z, p.u, p.v);
}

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

    const float toWorld = 0.0625f;
    const float X0 = (x0 - inflate) * toWorld;
    const float Y0 = (y0 - inflate) * toWorld;
    const float Z0 = (z0 - inflate) * toWorld;
    const float X1 = (x1 + inflate) * toWorld;
    const float Y1 = (y1 + inflate) * toWorld;
    const float Z1 = (z1 + inflate) * toWorld;

    // The box UV layout of skins and Blockbench: the front faces -z, so the character's right
    // side is +x. The sides are read as seen from outside. The bottom is stored like the top,
    // its front edge on the area's last row and +x on its left, which is how it looks from
    // above, through the box.
    const float top[4][3] = { { X1, Y1, Z1 }, { X0, Y1, Z1 }, { X0, Y1, Z0 }, { X1, Y1, Z0 } };
    const float bottom[4][3] = { { X1, Y0, Z1 }, { X0, Y0, Z1 }, { X0, Y0, Z0 }, { X1, Y0, Z0 } };
    const float front[4][3] = { { X1, Y1, Z0 }, { X0, Y1, Z0 }, { X0, Y0, Z0 }, { X1, Y0, Z0 } };
    const float back[4][3] = { { X0, Y1, Z1 }, { X1, Y1, Z1 }, { X1, Y0, Z1 }, { X0, Y0, Z1 } };
    const float left[4][3] = { { X0, Y1, Z0 }, { X0, Y1, Z1 }, { X0, Y0, Z1 }, { X0, Y0, Z0 } };
    const float right[4][3] = { { X1, Y1, Z1 }, { X1, Y1, Z0 }, { X1, Y0, Z0 }, { X1, Y0, Z1 } };

    // In the order top, bottom, z-min, z-max, x-min, x-max.
    bakeQuad(out, texW, texH, top, u + dt, v, wt, dt);
    bakeQuad(out, texW, texH, bottom, u + dt + wt, v, wt, dt, true);
    bakeQuad(out, texW, texH, front, u + dt, v + dt, wt, ht);
    bakeQuad(out, texW, texH, back, u + 2 * dt + wt, v + dt, wt, ht);
    bakeQuad(out, texW, texH, left, u + dt + wt, v + dt, dt, ht);
    bakeQuad(out, texW, texH, right, u, v + dt, dt, ht);
}
