// The installer's two palettes (dark and light) and the one style-sheet template they fill in.
// The template names colours only through semantic tokens, so each rule is written once and both
// sheets come from it. Data and text only: nothing here needs the GUI toolkit.
#pragma once

#include <QMap>
#include <QString>

namespace theme {

// Brand colours; the artwork in the resource bundle is drawn in these same colours.
inline constexpr char BRAND_MARK_LIGHT_BG[] = "#087EC5";
inline constexpr char BRAND_WORD_LIGHT_BG[] = "#182230";
inline constexpr char BRAND_MARK_DARK_BG[] = "#2FA8FF";
inline constexpr char BRAND_WORD_DARK_BG[] = "#F7FAFC";

// Token name ("ACCENT") -> colour ("#159CDE").
using Tokens = QMap<QString, QString>;

extern const Tokens DARK_TOKENS;
extern const Tokens LIGHT_TOKENS;

// The style-sheet template: colours are written as "@TOKEN" placeholders.
extern const QString STYLE_TEMPLATE;

struct Theme {
    Tokens tokens;
    QString styleSheet;  // the template rendered with `tokens`
};

// "dark" and "light", rendered once when the module is loaded.
extern const QMap<QString, Theme> THEMES;

inline const QString DEFAULT_THEME = QStringLiteral("dark");

// The rendered sheet / token table of a theme; any other name gets the default theme's.
// The returned table is shared: callers must not change it.
const QString &styleSheet(const QString &theme = DEFAULT_THEME);
const Tokens &tokens(const QString &theme = DEFAULT_THEME);

// Replaces every "@TOKEN" of `templ` by the token's colour; a name the table lacks stays as it is.
QString render(const QString &templ, const Tokens &tokens);

// The token names the template refers to, in order of first use.
QStringList templateTokenNames(const QString &templ = STYLE_TEMPLATE);

}  // namespace theme
