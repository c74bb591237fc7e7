/*
 * Draws a player model with its skin in OpenGL, turning slowly until the mouse takes hold of it.
 * Skin and model are kept in ordinary memory; setters only store them and mark the scene dirty,
 * and paintGL() uploads them when the context is current. That makes the setters usable before
 * OpenGL is ready and lets a new context be filled again from the same data. releaseGL() frees the
 * OpenGL objects, and glReady tells the other methods whether they exist.
 */
#include "gui/preview/skinpreview3d.h"

#include "base/model/boxmesh.h"
#include "base/model/modelreader.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVector3D>
#include <QWheelEvent>

#include <climits>
#include <cmath>

namespace {

// Locations 0 and 1 must match the attribute numbers that paintGL() enables and points into the
// buffer.
const char *const VERTEX_SHADER = "#version 330 core\n"
                                  "layout(location=0) in vec3 aPos;\n"
                                  "layout(location=1) in vec2 aUV;\n"
                                  "uniform mat4 mvp;\n"
                                  "out vec2 vUV;\n"
                                  "void main() { vUV = aUV; gl_Position = mvp * vec4(aPos, 1.0); }";

// Nearly transparent texels are discarded rather than blended, so that they write no depth either
// and the base layer shows through the empty parts of the overlay.
const char *const FRAGMENT_SHADER = "#version 330 core\n"
                                    "in vec2 vUV;\n"
                                    "uniform sampler2D tex;\n"
                                    "uniform vec3 lightDir;\n"
                                    "out vec4 frag;\n"
                                    "void main() {\n"
                                    "    vec4 c = texture(tex, vUV);\n"
                                    "    if (c.a < 0.1) discard;\n"
                                    "    frag = c;\n"
                                    "}";

// One body part, with its two opposite corners and the texture origins of its skin layer and its
// overlay.
struct DefaultBox
{
    float from[3];
    float to[3];
    float base[2];
    float outer[2];
};

// Corners in model pixels; image origins in a 128 x 128 texel space (twice a 64 x 64 skin).
const DefaultBox DEFAULT_BOXES[] = {
    { { -4, 24, -4 }, { 4, 32, 4 }, { 0, 0 }, { 64, 0 } }, // head
    { { -4, 12, -2 }, { 4, 24, 2 }, { 32, 32 }, { 32, 64 } }, // torso
    { { 4, 12, -2 }, { 8, 24, 2 }, { 80, 32 }, { 80, 64 } }, // arm, +x side
    { { -8, 12, -2 }, { -4, 24, 2 }, { 64, 96 }, { 96, 96 } }, // arm, -x side
    { { 0, 0, -2 }, { 4, 12, 2 }, { 0, 32 }, { 0, 64 } }, // leg, +x side
    { { -4, 0, -2 }, { 0, 12, 2 }, { 32, 96 }, { 0, 96 } }, // leg, -x side
};

// One layer of a default box, its faces taken from the texture at origin: the skin itself, or
// the overlay drawn inflate pixels out around it.
void bakeLayer(
    QList<float> &vertices, const DefaultBox &box, const float (&origin)[2], float inflate)
{
    bakeBox(vertices,
        128,
        128,
        box.from[0],
        box.from[1],
        box.from[2],
        box.to[0],
        box.to[1],
        box.to[2],
        origin[0],
        origin[1],
        inflate,
        2.0f);
}

// In radians, about 80 degrees. It stays below a right angle (about 1.57), where the line of sight
// would be parallel to the up vector and lookAt() could not tell which way is up.
const float PITCH_LIMIT = 1.4f;
// Both distances lie well inside the 0.1 to 100 clipping range set in paintGL().
const float NEAREST = 1.2f;
const float FARTHEST = 8.0f;

}

SkinPreview3D::SkinPreview3D(QWidget *parent)
    : QOpenGLWidget(parent)
{
    setMinimumSize(280, 320);
    timer = new QTimer(this);
    timer->setInterval(16);
    connect(timer, &QTimer::timeout, this, &SkinPreview3D::tick);
    timer->start();
}

SkinPreview3D::~SkinPreview3D()
{
    // The base class destroys the context after this body; don't run the cleanup a second time
    // on a half-destroyed object.
    if (QOpenGLContext *ctx = context())
        disconnect(ctx, nullptr, this, nullptr);
    // Called while this object and its context still exist, since deleting OpenGL objects needs
    // the context current.
    releaseGL();
}

bool SkinPreview3D::isAvailable()
{
    // Probed on the first call and remembered for the rest of the process, as creating a context
    // is costly.
    static const bool available = [] {
        QOpenGLContext probe;
        if (!probe.create())
            return false;
        // The shaders are GLSL 3.30 for desktop OpenGL.
        const QSurfaceFormat format = probe.format();
        // The pairs compare by major version first, then minor: 4.1 passes, 3.2 does not.
        return format.renderableType() != QSurfaceFormat::OpenGLES
            && format.version() >= qMakePair(3, 3);
    }();
    return available;
}

QString SkinPreview3D::unavailableText()
{
    return tr("3D preview unavailable on this display");
}

bool SkinPreview3D::isSkinTooLarge(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    // Read from the header without decoding the pixels. Data with no readable size gives an
    // invalid QSize and counts as not too large; setSkin() then rejects it when decoding fails.
    const QSize size = reader.size();
    return size.isValid() && (size.width() > MAX_SKIN_SIDE || size.height() > MAX_SKIN_SIDE);
}

void SkinPreview3D::setSkin(const QByteArray &png)
{
    QImage decoded;
    // The header's size is checked first: decoding a huge image costs the window its time.
    hasSkin = !isSkinTooLarge(png) && decoded.loadFromData(png, "PNG")
        && decoded.width() <= MAX_SKIN_SIDE && decoded.height() <= MAX_SKIN_SIDE;
    // A skin that was refused also removes the earlier one, so uploadNow() falls back to the
    // model's texture or the plain colour.
    skin = hasSkin ? decoded : QImage();
    rebuild();
    update();
}

void SkinPreview3D::rebuild()
{
    // Only a mark: the upload needs a current context and so waits for the next paintGL(). Several
    // changes before that cost one upload.
    dirty = true;
    update();
}

void SkinPreview3D::tick()
{
    if (grabbed)
        return;
    // A tick comes about every 16 ms, so 0.016 is its length in seconds and spinSpeed works as
    // radians per second.
    yaw += 0.016f * spinSpeed;
    update();
}

void SkinPreview3D::bakeDefaultModel()
{
    QList<float> vertices;
    for (const DefaultBox &box : DEFAULT_BOXES) {
        bakeLayer(vertices, box, box.base, 0.0f);
        // The overlay lies a quarter of a model pixel outside the skin layer; at the same depth
        // the two surfaces would flicker through each other.
        bakeLayer(vertices, box, box.outer, 0.25f);
    }
    model.vertices = vertices;
    model.valid = true;
    rebuild();
}

void SkinPreview3D::setModel(const QByteArray &json)
{
    const ModelMesh mesh = ModelReader::read(json);
    // Cleared first, so that a model without a readable texture does not keep the previous
    // model's.
    modelTexture = QImage();
    hasModelTexture = false;
    QImage image;
    if (!mesh.texturePng.isEmpty() && image.loadFromData(mesh.texturePng, "PNG")) {
        modelTexture = image;
        hasModelTexture = true;
    }
    // Checked after the texture, so a model with unusable geometry still lends its texture to the
    // default body.
    if (!mesh.isValid()) {
        bakeDefaultModel();
        update();
        return;
    }
    model.vertices = mesh.vertices;
    model.valid = true;
    rebuild();
    update();
}

void SkinPreview3D::mousePressEvent(QMouseEvent *event)
{
    // Held by the mouse: the turn waits until the button is let go.
    grabbed = true;
    timer->stop();
    // The starting point for the first move; without it the view would jump by the distance from
    // the last drag.
    lastPos = event->position().toPoint();
}

void SkinPreview3D::mouseReleaseEvent(QMouseEvent *event)
{
    // With several buttons down, the drag ends only when the last one is released; buttons() no
    // longer includes the one just let go.
    if (!grabbed || event->buttons() != Qt::NoButton)
        return;
    grabbed = false;
    timer->start();
}

void SkinPreview3D::mouseMoveEvent(QMouseEvent *event)
{
    if (!grabbed)
        return;
    const QPoint pos = event->position().toPoint();
    const QPoint delta = pos - lastPos;
    lastPos = pos;
    // 100 pixels turn the view by 1 radian, about 57 degrees. Yaw may grow without limit, while
    // pitch is clamped below.
    yaw += float(delta.x()) * 0.01f;
    pitch += float(delta.y()) * 0.01f;
    if (pitch >= PITCH_LIMIT)
        pitch = PITCH_LIMIT;
    if (pitch <= -PITCH_LIMIT)
        pitch = -PITCH_LIMIT;
    update();
}

void SkinPreview3D::wheelEvent(QWheelEvent *event)
{
    // A usual wheel notch reports 120, which moves the eye 0.24 closer, or farther away when
    // turned back.
    distance -= float(event->angleDelta().y()) * 0.002f;
    if (distance >= FARTHEST)
        distance = FARTHEST;
    if (distance <= NEAREST)
        distance = NEAREST;
    update();
}

void SkinPreview3D::initializeGL()
{
    // Reparenting to another window replaces the context; free what belongs to the old one.
    connect(context(),
        &QOpenGLContext::aboutToBeDestroyed,
        this,
        &SkinPreview3D::releaseGL,
        Qt::UniqueConnection);

    QOpenGLFunctions *f = context()->functions();
    f->glClearColor(0.043f, 0.051f, 0.078f, 1.0f);
    f->glEnable(GL_DEPTH_TEST);

    // The program has this widget as parent, but releaseGL() still deletes it, as it must go
    // together with its context.
    program = new QOpenGLShaderProgram(this);
    program->addShaderFromSourceCode(QOpenGLShader::Vertex, VERTEX_SHADER);
    program->addShaderFromSourceCode(QOpenGLShader::Fragment, FRAGMENT_SHADER);
    program->link();

    vbo = new QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
    vbo->create();

    // A core profile context accepts vertex attributes only with a vertex array object bound.
    vao = new QOpenGLVertexArrayObject;
    vao->create();

    // Set once all objects exist, because uploadNow() and releaseGL() rely on it. The new buffer
    // is empty, so the scene is marked for upload again.
    glReady = true;
    rebuild();
}

void SkinPreview3D::resizeGL(int w, int h)
{
    context()->functions()->glViewport(0, 0, w, h);
}

void SkinPreview3D::uploadNow()
{
    if (!glReady)
        return;

    // Sizes in 64 bits: a byte count past INT_MAX must not wrap into a small buffer that is
    // then drawn from as if it held every vertex.
    const qint64 bytes = qint64(model.vertices.size()) * qint64(sizeof(float));
    const bool fits = bytes <= qint64(INT_MAX);
    vbo->bind();
    // Data too large for the int size gives an empty buffer and a vertex count of 0, and paintGL()
    // then stops after clearing.
    vbo->allocate(model.vertices.constData(), fits ? int(bytes) : 0);
    vbo->release();
    // Five floats make a vertex, three for the position and two for the texture: 180 floats are 36
    // vertices, or 12 triangles.
    vertexCount = fits ? int(model.vertices.size() / 5) : 0;

    QImage image;
    // The player's skin comes before the model's own texture; with neither, the model gets one
    // flat colour.
    if (hasSkin) {
        image = skin;
    } else if (hasModelTexture) {
        image = modelTexture;
    } else {
        image = QImage(8, 8, QImage::Format_RGBA8888);
        image.fill(QColor(90, 100, 120));
    }

    // The old texture is freed here while the context is current; on the first upload the pointer
    // is null and nothing happens.
    delete texture;
    // Texture rows run bottom-up, so v = 1 meets the image's top row.
    texture = new QOpenGLTexture(image.mirrored(false, true), QOpenGLTexture::GenerateMipMaps);
    // Nearest filtering keeps the skin's pixels sharp, and clamping stops one edge of the image
    // from bleeding into the opposite one.
    texture->setMinificationFilter(QOpenGLTexture::Nearest);
    texture->setMagnificationFilter(QOpenGLTexture::Nearest);
    texture->setWrapMode(QOpenGLTexture::ClampToEdge);
    dirty = false;
}

void SkinPreview3D::paintGL()
{
    QOpenGLFunctions *f = context()->functions();
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (dirty)
        uploadNow();
    // Without a model the widget shows just the background colour.
    if (!model.valid || vertexCount == 0)
        return;

    QMatrix4x4 projection;
    projection.perspective(45.0f, float(width()) / float(height()), 0.1f, 100.0f);
    QMatrix4x4 view;
    // The eye circles the point (0, 1, 0) at the given distance: with yaw and pitch 0 and distance
    // 3 it stands at (0, 1, 3).
    const QVector3D eye(distance * std::cos(pitch) * std::sin(yaw),
        1.0f + distance * std::sin(pitch),
        distance * std::cos(pitch) * std::cos(yaw));
    view.lookAt(eye, QVector3D(0.0f, 1.0f, 0.0f), QVector3D(0.0f, 1.0f, 0.0f));

    program->bind();
    program->setUniformValue("mvp", projection * view);
    // The sampler takes texture unit 0, the unit the texture is bound to next.
    program->setUniformValue("tex", 0);
    texture->bind(0);
    vao->bind();
    vbo->bind();
    program->enableAttributeArray(0);
    program->enableAttributeArray(1);
    // A vertex is 20 bytes long: the position takes bytes 0 to 11, the texture coordinates start
    // at 12. This must agree with the five floats counted in uploadNow().
    program->setAttributeBuffer(0, GL_FLOAT, 0, 3, 20);
    program->setAttributeBuffer(1, GL_FLOAT, 12, 2, 20);
    f->glDrawArrays(GL_TRIANGLES, 0, vertexCount);
    vbo->release();
    vao->release();
    program->release();
}

void SkinPreview3D::releaseGL()
{
    // Both the destructor and the context's end lead here; a second call finds nothing left to
    // free.
    if (!glReady)
        return;
    makeCurrent();
    delete texture;
    // Set to null so that the delete in uploadNow() does nothing the first time a new context is
    // filled.
    texture = nullptr;
    delete vbo;
    vbo = nullptr;
    delete vao;
    vao = nullptr;
    delete program;
    program = nullptr;
    doneCurrent();
    glReady = false;
    // Skin and model are still in memory, so the next context uploads them again.
    dirty = true;
}
