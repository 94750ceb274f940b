// The installer's own console output (progress lines, the report, the entry's messages): written in
// the locale's encoding and flushed at once, so lines interleave correctly with the log on stderr.
#pragma once

#include <QString>

namespace console {

void writeOut(const QString &text);
void writeErr(const QString &text);

}  // namespace console
