/*
 * Holds the dark and light token tables and one style-sheet template, and renders the template
 * once per palette into THEMES at start-up. render walks every @NAME placeholder with one regular
 * expression and splices in the table's colour. templateTokenNames walks the same matches to list
 * the names used. styleSheet and tokens look a theme up by name, fall back to the default, and
 * return references into THEMES. THEMES must be initialised after the tables and the template,
 * which holds because they are defined above it in this file.
 */
#include "utils/brand/theme.h"

#include <QRegularExpression>

namespace theme {

// Colours of the dark theme, keyed by the same 24 names as LIGHT_TOKENS. STYLE_TEMPLATE does not
// reference BRAND_MARK or BRAND_WORD, so those two reach callers only through tokens().
const Tokens DARK_TOKENS{
    {QStringLiteral("CANVAS"), QStringLiteral("#081016")},
    {QStringLiteral("SURFACE"), QStringLiteral("#0E1822")},
    {QStringLiteral("SURFACE_ALT"), QStringLiteral("#121E2A")},
    {QStringLiteral("SURFACE_RAISED"), QStringLiteral("#0D1620")},
    {QStringLiteral("FIELD"), QStringLiteral("#111B25")},
    {QStringLiteral("BORDER"), QStringLiteral("#263548")},
    {QStringLiteral("BORDER_SOFT"), QStringLiteral("#1B2A38")},
    {QStringLiteral("BORDER_STRONG"), QStringLiteral("#45617C")},
    {QStringLiteral("TEXT"), QStringLiteral("#F2F6FB")},
    {QStringLiteral("TEXT_MUTED"), QStringLiteral("#8190A5")},
    {QStringLiteral("TEXT_DISABLED"), QStringLiteral("#566476")},
    {QStringLiteral("ACCENT"), QStringLiteral("#159CDE")},
    {QStringLiteral("ACCENT_BRIGHT"), QStringLiteral("#38BDF8")},
    {QStringLiteral("ACCENT_DEEP"), QStringLiteral("#153248")},
    {QStringLiteral("ACCENT_LINE"), QStringLiteral("#2FA8E8")},
    {QStringLiteral("ON_ACCENT"), QStringLiteral("#06121B")},
    {QStringLiteral("SUCCESS"), QStringLiteral("#4ADE9D")},
    {QStringLiteral("DANGER_BG"), QStringLiteral("#311923")},
    {QStringLiteral("DANGER_BORDER"), QStringLiteral("#7A3043")},
    {QStringLiteral("DANGER_TEXT"), QStringLiteral("#FF9DB0")},
    {QStringLiteral("TRACK"), QStringLiteral("#111B25")},
    {QStringLiteral("THUMB"), QStringLiteral("#34485D")},
    {QStringLiteral("BRAND_MARK"), QString::fromLatin1(BRAND_MARK_DARK_BG)},
    {QStringLiteral("BRAND_WORD"), QString::fromLatin1(BRAND_WORD_DARK_BG)},
};

// Colours of the light theme. It must keep every name that DARK_TOKENS has, because render leaves
// a missing name as literal @NAME text in this theme's sheet.
const Tokens LIGHT_TOKENS{
    {QStringLiteral("CANVAS"), QStringLiteral("#EDF3F7")},
    {QStringLiteral("SURFACE"), QStringLiteral("#FFFFFF")},
    {QStringLiteral("SURFACE_ALT"), QStringLiteral("#F4F8FB")},
    {QStringLiteral("SURFACE_RAISED"), QStringLiteral("#FFFFFF")},
    {QStringLiteral("FIELD"), QStringLiteral("#FFFFFF")},
    {QStringLiteral("BORDER"), QStringLiteral("#C8D6E1")},
    {QStringLiteral("BORDER_SOFT"), QStringLiteral("#DFE8EE")},
    {QStringLiteral("BORDER_STRONG"), QStringLiteral("#7EA6C0")},
    {QStringLiteral("TEXT"), QStringLiteral("#12202D")},
    {QStringLiteral("TEXT_MUTED"), QStringLiteral("#637488")},
    {QStringLiteral("TEXT_DISABLED"), QStringLiteral("#9BAABA")},
    {QStringLiteral("ACCENT"), QStringLiteral("#087EC5")},
    {QStringLiteral("ACCENT_BRIGHT"), QStringLiteral("#0A93E4")},
    {QStringLiteral("ACCENT_DEEP"), QStringLiteral("#DDF2FD")},
    {QStringLiteral("ACCENT_LINE"), QStringLiteral("#2FA8E8")},
    {QStringLiteral("ON_ACCENT"), QStringLiteral("#FFFFFF")},
    {QStringLiteral("SUCCESS"), QStringLiteral("#138A5B")},
    {QStringLiteral("DANGER_BG"), QStringLiteral("#FFF0F2")},
    {QStringLiteral("DANGER_BORDER"), QStringLiteral("#E59AAA")},
    {QStringLiteral("DANGER_TEXT"), QStringLiteral("#A32741")},
    {QStringLiteral("TRACK"), QStringLiteral("#DFE8EE")},
    {QStringLiteral("THUMB"), QStringLiteral("#A9BCCB")},
    {QStringLiteral("BRAND_MARK"), QString::fromLatin1(BRAND_MARK_LIGHT_BG)},
    {QStringLiteral("BRAND_WORD"), QString::fromLatin1(BRAND_WORD_LIGHT_BG)},
};

// Rules in a fixed order: base, wizard shell, type, buttons, inputs, choice controls, progress,
// scroll bars, misc. Pages give a widget a role by its object name ("card", "eyebrow", ...).
const QString STYLE_TEMPLATE = QStringLiteral(R"QSS(
/* base */
QWidget {
    color: @TEXT;
    background-color: @CANVAS;
    font-family: Arial, Helvetica, sans-serif;
    font-size: 13px;
}

/* wizard shell */
QWizard, QWizard > QWidget, QWizardPage {
    background-color: @CANVAS;
}
QFrame#brandHeader {
    background-color: @SURFACE_RAISED;
    border-bottom: 1px solid @BORDER;
}
QLabel#brandSuffix {
    color: @TEXT_MUTED;
    font-size: 15px;
}
QFrame#card {
    background-color: @SURFACE;
    border: 1px solid @BORDER;
    border-radius: 11px;
}
QFrame#errorBanner {
    background-color: @DANGER_BG;
    border: 1px solid @DANGER_BORDER;
    border-radius: 8px;
}
QFrame[frameShape="4"], QFrame[frameShape="5"] {
    color: @BORDER;
}

/* type */
QLabel {
    background: transparent;
}
QLabel#eyebrow {
    color: @ACCENT_BRIGHT;
    font-weight: 700;
    font-size: 11px;
}
QLabel#pageTitle {
    font-size: 24px;
    font-weight: 600;
}
QLabel#muted, QLabel#caption {
    color: @TEXT_MUTED;
}
QLabel#caption {
    font-size: 11px;
}
QLabel#successValue {
    color: @SUCCESS;
    font-weight: 700;
}
QLabel#dangerValue {
    color: @DANGER_TEXT;
    font-weight: 700;
}
QLabel:disabled {
    color: @TEXT_DISABLED;
}
QLabel#statusPill {
    color: @ACCENT_BRIGHT;
    background-color: @ACCENT_DEEP;
    border: 1px solid @ACCENT_LINE;
    border-radius: 10px;
    padding: 4px 9px;
    font-size: 11px;
    font-weight: 700;
}

/* buttons */
QPushButton {
    background-color: @SURFACE_ALT;
    border: 1px solid @BORDER;
    border-radius: 8px;
    padding: 8px 16px;
    font-weight: 600;
    min-width: 78px;
}
QPushButton:hover {
    border-color: @BORDER_STRONG;
}
QPushButton:pressed {
    background-color: @ACCENT_DEEP;
}
QPushButton:disabled {
    color: @TEXT_DISABLED;
    border-color: @BORDER_SOFT;
}
QPushButton:default, QPushButton#primaryButton {
    background-color: @ACCENT;
    color: @ON_ACCENT;
    border-color: @ACCENT_LINE;
}
QPushButton:default:hover, QPushButton#primaryButton:hover {
    background-color: @ACCENT_BRIGHT;
}
QPushButton:default:disabled, QPushButton#primaryButton:disabled {
    background-color: @SURFACE_ALT;
    color: @TEXT_DISABLED;
    border-color: @BORDER_SOFT;
}
QPushButton#textButton {
    background: transparent;
    border: none;
    padding: 2px;
    min-width: 0px;
    color: @TEXT_MUTED;
    font-size: 11px;
}
QPushButton#textButton:hover {
    color: @ACCENT_BRIGHT;
}

/* inputs */
QLineEdit, QPlainTextEdit, QTextBrowser, QTextEdit, QSpinBox, QDoubleSpinBox {
    background-color: @FIELD;
    border: 1px solid @BORDER;
    border-radius: 7px;
    padding: 6px 9px;
    selection-background-color: @ACCENT;
    selection-color: @ON_ACCENT;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextBrowser:focus, QTextEdit:focus, QAbstractSpinBox:focus {
    border-color: @ACCENT_LINE;
}
QLineEdit:disabled, QPlainTextEdit:disabled {
    color: @TEXT_DISABLED;
    background-color: @SURFACE_ALT;
}
QLineEdit[echoMode="2"] {
    letter-spacing: 2px;
}
QComboBox {
    background-color: @SURFACE_ALT;
    border: 1px solid @BORDER;
    border-radius: 7px;
    padding: 6px 9px;
    min-width: 90px;
}
QComboBox:hover {
    border-color: @BORDER_STRONG;
}
QComboBox:disabled {
    color: @TEXT_DISABLED;
}
QComboBox::drop-down {
    border: none;
    width: 20px;
}
QComboBox::down-arrow {
    image: url(:/combo-arrow.svg);
    width: 10px;
    height: 6px;
}
QComboBox QAbstractItemView {
    background-color: @SURFACE;
    border: 1px solid @BORDER;
    selection-background-color: @ACCENT_DEEP;
    selection-color: @TEXT;
    outline: none;
}

/* choice controls */
QCheckBox, QRadioButton {
    spacing: 9px;
    background: transparent;
}
QCheckBox:disabled, QRadioButton:disabled {
    color: @TEXT_DISABLED;
}
QCheckBox::indicator, QRadioButton::indicator {
    width: 16px;
    height: 16px;
}
QCheckBox::indicator {
    border: 1px solid @BORDER_STRONG;
    border-radius: 4px;
    background-color: @FIELD;
}
QRadioButton::indicator {
    border: 1px solid @BORDER_STRONG;
    border-radius: 8px;
    background-color: @FIELD;
}
QCheckBox::indicator:checked, QRadioButton::indicator:checked {
    background-color: @ACCENT;
    border-color: @ACCENT_BRIGHT;
}
QCheckBox::indicator:checked {
    image: url(:/check-tick-@ON_ACCENT.svg);
}
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled {
    border-color: @BORDER_SOFT;
    background-color: @SURFACE_ALT;
}
QGroupBox {
    border: 1px solid @BORDER;
    border-radius: 9px;
    margin-top: 14px;
    padding-top: 10px;
    font-weight: 600;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 11px;
    padding: 0px 5px;
    color: @TEXT_MUTED;
}

/* progress */
QProgressBar {
    height: 6px;
    min-height: 6px;
    max-height: 6px;
    border: none;
    border-radius: 3px;
    background-color: @TRACK;
    text-align: center;
    color: @TEXT_MUTED;
}
QProgressBar::chunk {
    border-radius: 3px;
    background-color: @ACCENT;
}
QProgressBar#successBar::chunk {
    background-color: @SUCCESS;
}

/* scroll bars */
QScrollBar:vertical {
    width: 9px;
    background: @TRACK;
    border-radius: 4px;
    margin: 0px;
}
QScrollBar:horizontal {
    height: 9px;
    background: @TRACK;
    border-radius: 4px;
    margin: 0px;
}
QScrollBar::handle {
    background: @THUMB;
    border-radius: 4px;
}
QScrollBar::handle:vertical {
    min-height: 28px;
}
QScrollBar::handle:horizontal {
    min-width: 28px;
}
QScrollBar::handle:hover {
    background: @BORDER_STRONG;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0px;
    height: 0px;
    border: none;
    background: none;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: transparent;
}
QScrollArea {
    background: transparent;
    border: none;
}

/* misc */
QToolTip {
    color: @TEXT;
    background-color: @SURFACE_ALT;
    border: 1px solid @BORDER;
    padding: 5px;
}
QMenu {
    background-color: @SURFACE;
    border: 1px solid @BORDER;
}
QMenu::item:selected {
    background-color: @ACCENT_DEEP;
}
)QSS");

namespace {

// One compiled pattern, shared by render and templateTokenNames. As a function-local static it is
// built on first call, so it is ready while THEMES is being initialised.
const QRegularExpression &placeholderRx()
{
    // A name is made of uppercase letters and underscores, and the match is greedy, so
    // @ACCENT_BRIGHT is read whole rather than as @ACCENT. A name ends at the first other
    // character: in url(:/check-tick-@ON_ACCENT.svg) it stops at the dot, giving
    // check-tick-#06121B.svg with the dark table.
    static const QRegularExpression rx(QStringLiteral("@([A-Z_]+)"));
    return rx;
}

}  // namespace

// Copies the text between matches unchanged and replaces each match, in one pass. last is the
// index just past the previous match. For color: @TEXT; with the dark table, the match starts at
// 7, so the prefix is copied, TEXT becomes #F2F6FB, last moves to 12, and the final ; is appended
// after the loop.
QString render(const QString &templ, const Tokens &tokens)
{
    QString out;
    // A placeholder such as @TEXT (5 characters) becomes a 7-character colour, so the output stays
    // close to the template's length.
    out.reserve(templ.size());
    int last = 0;
    auto it = placeholderRx().globalMatch(templ);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // QStringView slices the template without copying it first.
        out += QStringView(templ).mid(last, m.capturedStart() - last);
        const auto colour = tokens.constFind(m.captured(1));
        // An unknown name keeps its whole match, @ included, so a: @FOO; comes back unchanged.
        out += colour != tokens.constEnd() ? *colour : m.captured(0);
        last = m.capturedEnd();
    }
    // Appends the tail after the last placeholder; with no placeholders, last is 0 and the whole
    // template is copied.
    out += QStringView(templ).mid(last);
    return out;
}

// Lists each captured name once, in order of first appearance; for STYLE_TEMPLATE the list begins
// TEXT, CANVAS, SURFACE_RAISED, BORDER. Comparing it with a table's keys shows which names render
// would leave as @NAME.
QStringList templateTokenNames(const QString &templ)
{
    QStringList names;
    auto it = placeholderRx().globalMatch(templ);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        // The exact-match scan drops repeats such as the many @BORDER uses, while TEXT and
        // TEXT_MUTED stay distinct.
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// Each sheet is rendered only here, so styleSheet and tokens never render again and hand out
// references into this map.
const QMap<QString, Theme> THEMES{
    {QStringLiteral("dark"), Theme{DARK_TOKENS, render(STYLE_TEMPLATE, DARK_TOKENS)}},
    {QStringLiteral("light"), Theme{LIGHT_TOKENS, render(STYLE_TEMPLATE, LIGHT_TOKENS)}},
};

namespace {

// Any unknown name, including an empty one, gets the DEFAULT_THEME entry, so blue yields the dark
// theme. The fallback dereferences the second find directly, which requires DEFAULT_THEME to be a
// key of THEMES.
const Theme &lookup(const QString &name)
{
    const auto it = THEMES.constFind(name);
    return it != THEMES.constEnd() ? *it : *THEMES.constFind(DEFAULT_THEME);
}

}  // namespace

// The returned reference points into THEMES and stays valid as long as that map exists.
const QString &styleSheet(const QString &theme)
{
    return lookup(theme).styleSheet;
}

// Same lookup as styleSheet, returning the table the sheet was rendered from, including BRAND_MARK
// and BRAND_WORD.
const Tokens &tokens(const QString &theme)
{
    return lookup(theme).tokens;
}

}  // namespace theme
