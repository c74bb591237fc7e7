#pragma once

#include <QString>

// The application-wide style sheet: the whole visual theme of the launcher.
QString styleSheet();
