// Unicode character names, as the \N{...} escape of python's text literals uses them.
#pragma once

#include <QString>
#include <optional>

namespace unicodeNames {

// The code point named `name`: its Unicode name or its corrected name from the alias list, in any
// letter case ("BULLET", "latin small letter a", "LATIN CAPITAL LETTER GHA"). The other kinds of
// alias (control names such as "LINE FEED", abbreviations) are not known. Nothing for an unknown
// name.
std::optional<char32_t> characterFromName(const QString &name);

}  // namespace unicodeNames
