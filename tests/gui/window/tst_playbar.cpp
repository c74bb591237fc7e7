#include "gui/window/playbar.h"
#include "pagetesting.h"

#include <QPushButton>
#include <QTest>

// PLAY keeps one width whatever it says, so the bar does not jump when a download starts or a
// game runs; the width is taken when the button is first shown and again after a style change.
class TestPlayBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playKeepsOneWidth_data();
    void playKeepsOneWidth();
};

void TestPlayBar::initTestCase()
{
    PageTesting::applyLook();
}

void TestPlayBar::playKeepsOneWidth_data()
{
    QTest::addColumn<bool>("restyledWhileHidden");
    QTest::newRow("as built") << false;
    QTest::newRow("restyled while hidden again") << true;
}

void TestPlayBar::playKeepsOneWidth()
{
    QFETCH(bool, restyledWhileHidden);
    PlayBar bar;
    bar.show();
    auto *play = bar.findChild<QPushButton *>(QStringLiteral("playButton"));
    QVERIFY(play);
    QVERIFY(play->isHidden());
    if (restyledWhileHidden) {
        // Measured once at the old size; the bigger text must get a new measure.
        bar.setPlayVisible(true);
        bar.setPlayVisible(false);
        bar.setStyleSheet(QStringLiteral("QPushButton#playButton { font-size:30px; }"));
    }
    bar.setPlayVisible(true);
    QVERIFY(play->isVisible());
    const int width = play->width();
    for (const PlayBar::Action action :
        { PlayBar::Action::Cancel, PlayBar::Action::Running, PlayBar::Action::Play }) {
        bar.setAction(action);
        QCOMPARE(play->width(), width);
        QCOMPARE(play->minimumWidth(), play->maximumWidth());
        // Every text fits the one width.
        QVERIFY2(play->sizeHint().width() <= width,
            qPrintable(play->text() + QStringLiteral(" needs ")
                + QString::number(play->sizeHint().width())));
    }
}

QTEST_MAIN(TestPlayBar)
#include "tst_playbar.moc"
