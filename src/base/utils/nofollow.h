#pragma once

#include <QString>

// Removal and placement checks that never go through a symbolic link: a link the player put in
// one of the launcher's folders may lead anywhere, and whatever it leads to is not ours.
class NoFollow
{
public:
    // Removes path: a link or file as itself, a folder with everything in it. Links met on the
    // way are removed as links, never entered, even when one takes a folder's place while the
    // removal runs. True when nothing is left at path.
    static bool removeTree(const QString &path);

    // True when a symbolic link occupies path, dangling or not.
    static bool isLink(const QString &path);

    // True when path exists and, all links resolved, lies in root or below it.
    static bool staysInside(const QString &root, const QString &path);
};
