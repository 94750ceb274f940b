#include "utils/core/unicodeNames.h"

#include <unicode/uchar.h>

namespace unicodeNames {

std::optional<char32_t> characterFromName(const QString &name)
{
    // Names are ASCII; ICU matches them without regard to case, as python does. ICU's extended
    // names ("<control-000A>") are not names to python, so only true names and the corrected
    // names of the alias list count.
    if (name.isEmpty() || name.size() > 256)
        return std::nullopt;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return std::nullopt;
    // Python computes these two families of names from the code point and spells them in
    // capitals only.
    for (const QLatin1String computed : {QLatin1String("CJK UNIFIED IDEOGRAPH-"), QLatin1String("HANGUL SYLLABLE ")})
        if (name.startsWith(computed, Qt::CaseInsensitive) && name != name.toUpper())
            return std::nullopt;
    const QByteArray ascii = name.toLatin1();
    for (const UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        UErrorCode status = U_ZERO_ERROR;
        const UChar32 code = u_charFromName(choice, ascii.constData(), &status);
        if (U_SUCCESS(status) && code >= 0)
            return char32_t(code);
    }
    return std::nullopt;
}

}  // namespace unicodeNames
