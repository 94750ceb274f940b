// Removing a folder and everything in it without ever following a link out of it. The installer
// removes folders as root (old package receipts, its temporary folders); a link planted in such a
// folder, or a link standing where the folder was expected, must cost the link only, never the
// files it points at.
#pragma once

#include <QString>

namespace folderRemoval {

// Removes the folder at path with its contents. A symbolic link (or a Windows junction) at path,
// or anywhere below it, is removed as a link: its target is left alone. A plain file at path is
// removed. True when nothing is left at path (also when nothing was there).
bool removeTree(const QString &path);

}  // namespace folderRemoval
