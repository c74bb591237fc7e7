#pragma once

#include <QSplitter>

class CrashPanel;
class ConsolePane;
class QScrollArea;

// The page area above, the crash panel and the console below, with a handle the player drags.
// The lower part is there while either of its two is shown; the console opens at the height the
// player left it at, or at a third of the window the first time, and the panel adds its own.
// The parts are made as children of the splitter (the top) and of lowerArea() (the panel and the
// console) and then handed over with setParts: a widget tree moved under a styled window after
// it is built is styled all over again, which costs more than building it in place.
// The pages keep the height their layout needs; where the lower part then lacks room it
// scrolls, rather than squeezing the panel's buttons or the pages' fields.
class ConsoleSplitter : public QSplitter
{
    Q_OBJECT

public:
    explicit ConsoleSplitter(QWidget *parent = nullptr);

    QWidget *lowerArea() const { return m_lower; }
    void setParts(QWidget *top, CrashPanel *panel, ConsolePane *console);

    // The console's height for a window of the given height.
    static int openingHeight(int windowHeight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void syncLowerPart();
    void restoreHeight();

    QScrollArea *m_scroll = nullptr;
    QWidget *m_lower = nullptr;
    CrashPanel *m_panel = nullptr;
    ConsolePane *m_console = nullptr;
};
