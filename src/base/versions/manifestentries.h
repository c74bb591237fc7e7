#pragma once

#include <QString>

// One installable game version of the manifest.
struct GameVersion
{
    QString id;
    QString url;
    QString sha256;
    QString released;
};

// One news entry of the manifest.
struct NewsItem
{
    QString title;
    QString date;
    QString body;
};
