#include "gui/window/playbar.h"
#include "pagetesting.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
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
    void statusCutAtAWord_data();
    void statusCutAtAWord();
    void newTransferStartsEmpty_data();
    void newTransferStartsEmpty();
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

void TestPlayBar::statusCutAtAWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("short") << QStringLiteral("Downloading 1.2...") << true;
    QTest::newRow("two lines") << QStringLiteral(
        "Downloading 1.2: 0.4 of 8.0 MB at 1.3 MB/s, about 6 seconds left")
                               << true;
    QTest::newRow("more than two lines")
        << QStringLiteral("Downloading 1.2: 0.4 of 8.0 MB at 1.3 MB/s, about 6 seconds left, "
                          "then the libraries and the assets of the version, then the natives "
                          "of the version and the Java runtime the launcher brings along with it")
        << false;
}

// The status takes the room left beside the bar and the selector and never more: a long text is
// cut after a whole word and carried whole by the tooltip and the accessible description.
void TestPlayBar::statusCutAtAWord()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    PlayBar bar;
    bar.resize(900, 60);
    bar.setPlayVisible(true);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    auto *status = bar.findChild<QLabel *>(QStringLiteral("status"));
    auto *selector = bar.findChild<QComboBox *>();
    auto *progress = bar.findChild<QProgressBar *>();
    bar.setBusy(true, QStringLiteral("Downloading 1.2..."));
    QCoreApplication::processEvents();
    const QPoint selectorAt = selector->pos();
    const QPoint progressAt = progress->pos();

    bar.setBusy(true, text);
    QCoreApplication::processEvents();
    QCOMPARE(selector->pos(), selectorAt);
    QCOMPARE(progress->pos(), progressAt);
    QCOMPARE(bar.status(), text);
    QCOMPARE(status->accessibleDescription(), text);
    const QString shown = status->text();
    QVERIFY2(status->heightForWidth(status->width()) <= status->height(), qPrintable(shown));
    QVERIFY(status->height() < 3 * status->fontMetrics().height());
    if (fits) {
        QCOMPARE(shown, text);
        QVERIFY(status->toolTip().isEmpty());
        return;
    }
    QCOMPARE(status->toolTip(), text);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    const QString kept = shown.chopped(1);
    QVERIFY(kept.size() > 10);
    QVERIFY(text.startsWith(kept));
    // Cut where a word ends.
    QCOMPARE(text.at(kept.size()), QLatin1Char(' '));

    // Room again: the whole text.
    bar.resize(2000, 60);
    QTRY_COMPARE(status->text(), text);
    QVERIFY(status->toolTip().isEmpty());
}

void TestPlayBar::newTransferStartsEmpty_data()
{
    QTest::addColumn<bool>("throughBusy");
    QTest::newRow("download of the play flow") << true;
    QTest::newRow("launcher update") << false;
}

// What is left of a finished transfer is not the next one's progress: until its size is known
// the bar shows only that it is busy.
void TestPlayBar::newTransferStartsEmpty()
{
    QFETCH(bool, throughBusy);
    PlayBar bar;
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    auto *progress = bar.findChild<QProgressBar *>();
    auto start = [&] {
        if (throughBusy) {
            bar.setBusy(true, QStringLiteral("Downloading..."));
            bar.startTransfer();
        } else {
            bar.showProgress();
        }
    };
    auto stop = [&] {
        if (throughBusy)
            bar.setBusy(false, QStringLiteral("Done"));
        else
            bar.hideProgress();
    };
    start();
    bar.setProgress(8, 8);
    QCOMPARE(progress->value(), 100);
    stop();
    start();
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->maximum(), 0);
    // A size not known yet keeps it busy.
    bar.setProgress(0, -1);
    QCOMPARE(progress->maximum(), 0);
    bar.setProgress(2, 8);
    QCOMPARE(progress->maximum(), 100);
    QCOMPARE(progress->value(), 25);
    // More of the same transfer, or a request meanwhile, keeps its share.
    if (throughBusy)
        bar.setBusy(true, QStringLiteral("Logging in..."));
    else
        bar.showProgress();
    QCOMPARE(progress->value(), 25);
    stop();
}

QTEST_MAIN(TestPlayBar)
#include "tst_playbar.moc"
