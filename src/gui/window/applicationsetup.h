#pragma once

class QApplication;

// What the launcher sets on the application before its window is built: names, the player's
// language, the style, the window icon and the theme. main() and the start-up benchmark share
// it, so the benchmark times the start the player gets.
void setUpApplication(QApplication &app);
