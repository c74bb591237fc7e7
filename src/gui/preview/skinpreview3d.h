#pragma once

#include <QImage>
#include <QList>
#include <QOpenGLWidget>
#include <QPoint>

class QMouseEvent;
class QOpenGLBuffer;
class QOpenGLShaderProgram;
class QOpenGLTexture;
class QOpenGLVertexArrayObject;
class QTimer;
class QWheelEvent;

// A slowly turning 3D view of a skin on the default character or on a model file's cubes.
// Drag to turn, wheel to zoom. Setters only store data; the GPU copy is refreshed at the next
// paint, so they may be called before the widget was ever shown.
class SkinPreview3D : public QOpenGLWidget
{
    Q_OBJECT

public:
    // One interleaved triangle list: x, y, z, u, v per vertex.
    struct BakedModel
    {
        QList<float> vertices;
        bool valid = false;
    };

    explicit SkinPreview3D(QWidget *parent = nullptr);
    ~SkinPreview3D() override;

    // The largest skin side taken, in pixels: skins are 64 or 128 wide, high-resolution packs
    // at most 1024.
    static constexpr int MAX_SKIN_SIDE = 1024;
    // Whether png's header announces an image wider or taller than MAX_SKIN_SIDE; read from
    // the header alone, nothing decoded.
    static bool isSkinTooLarge(const QByteArray &png);

    // Replaces the skin with the PNG in png; anything else, or a skin larger than
    // MAX_SKIN_SIDE, leaves the preview without a skin.
    void setSkin(const QByteArray &png);
    // Replaces the model with the one in a model file; unusable files give the default character.
    void setModel(const QByteArray &json);
    // Marks the GPU copy stale and schedules a repaint.
    void rebuild();

    // Whether this display can give the preview an OpenGL context at all. Qt cannot compose a
    // window that holds an OpenGL widget without one, so where this is false the widget must not
    // be placed in a window; show unavailableText() in its place.
    static bool isAvailable();
    static QString unavailableText();

public slots:
    void tick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    void uploadNow();
    void bakeDefaultModel();

    // State is protected so that views built on this one (and tests) can inspect it.
    QOpenGLBuffer *vbo = nullptr;
    QOpenGLTexture *texture = nullptr;
    QOpenGLShaderProgram *program = nullptr;
    int vertexCount = 0;
    BakedModel model;
    QImage skin;
    QImage modelTexture;
    bool hasSkin = false;
    bool hasModelTexture = false;
    bool glReady = false;
    bool dirty = true;
    // The first view shows the front, which faces -z, a little from the character's right.
    float yaw = 3.14159265f - 0.6f;
    float pitch = 0.35f;
    float distance = 3.4f;
    float spinSpeed = 1.0f;
    QTimer *timer = nullptr;
    QPoint lastPos;
    bool grabbed = false;
    // Core profiles refuse attribute arrays without a bound vertex array object.
    QOpenGLVertexArrayObject *vao = nullptr;

private:
    void releaseGL();
};
