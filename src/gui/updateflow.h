#pragma once

#include <QObject>

#include <functional>

class PlayBar;
class UpdateManager;

// Shows the launcher's own update on the play bar and ends the application once an update is
// staged.
class UpdateFlow : public QObject
{
    Q_OBJECT

public:
    UpdateFlow(UpdateManager *updater, PlayBar *bar, QObject *parent = nullptr);

    // What ends the application once an update is staged; QCoreApplication::quit() unless set.
    void setQuitAction(std::function<void()> quit);

private:
    void onUpdateReady();

    PlayBar *m_bar = nullptr;
    std::function<void()> m_quitAction;
};
