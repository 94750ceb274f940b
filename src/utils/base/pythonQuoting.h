// A text as Python's repr() writes a str: the form manifests, kickstart lists and the farm's
// literals are written in, and that every literal reader of the installer reads back unchanged.
//
//   repr("vexa-core")  -> 'vexa-core'
//   repr("it's")       -> "it's"        (double quotes when that saves escaping, as Python does)
//   repr("a\\b\n")     -> 'a\\b\n'
#pragma once

#include <QString>

namespace pythonQuoting {

// Single quotes, or double quotes when the text holds a single quote and no double quote. The
// chosen quote and the backslash are escaped with a backslash, tab, line feed and carriage return
// as \t \n \r, every other character below space and DEL as \xNN. Characters beyond ASCII are
// kept as they are (Python also writes printable ones unchanged; the texts go into UTF-8 files).
QString repr(const QString &text);

}  // namespace pythonQuoting
