#include "previewprobe.h"
#include "testenv.h"

#include <QBuffer>
#include <QImage>

// Runs on a display without any OpenGL integration (set up by the test's environment).
class TestSkinPreview3DNoGL : public QObject
{
    Q_OBJECT

private slots:
    void reportsUnavailable();
    void keepsDataWithoutContext();
};

void TestSkinPreview3DNoGL::reportsUnavailable()
{
    QVERIFY(!SkinPreview3D::isAvailable());
    QCOMPARE(
        SkinPreview3D::unavailableText(), QStringLiteral("3D preview unavailable on this display"));
}

void TestSkinPreview3DNoGL::keepsDataWithoutContext()
{
    // A preview kept out of every window still takes the page's data.
    PreviewProbe preview;
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    preview.setSkin(png);
    preview.setModel(QByteArray());
    QVERIFY(preview.hasSkin);
    QVERIFY(preview.model.valid);
    QCOMPARE(preview.model.vertices.size(), 432 * 5);
    QVERIFY(preview.dirty);
    QVERIFY(!preview.glReady);
}

TARNWICK_TEST_MAIN(TestSkinPreview3DNoGL)
#include "tst_skinpreview3dnogl.moc"
