#pragma once

#include <QSplitter>

class CrashPanel;
class ConsolePane;

// The page area above, the crash panel and the console below, with a handle the player drags.
// The lower part is there while either of its two is shown; the console opens at the height the
// player left it at, or at a third of the window the first time, and the panel adds its own.
class ConsoleSplitter : public QSplitter
{
    Q_OBJECT

public:
    ConsoleSplitter(
        QWidget *top, CrashPanel *panel, ConsolePane *console, QWidget *parent = nullptr);

    // The console's height for a window of the given height.
    static int openingHeight(int windowHeight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void syncLowerPart();
    void restoreHeight();

    QWidget *m_lower = nullptr;
    CrashPanel *m_panel = nullptr;
    ConsolePane *m_console = nullptr;
};
