// The two palettes and the style sheets rendered from the one template.
#include "utils/brand/theme.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Matches any six-digit hex colour in either case, so that every colour can be blanked when two
// sheets are compared.
const QRegularExpression COLOUR(QStringLiteral("#[0-9A-Fa-f]{6}"));

// The selector lines of a sheet, in order (the text before each "{").
QStringList selectors(const QString &sheet)
{
    QStringList out;
    // Captures each run of text that contains no brace and comes before a "{", which is the text
    // between one rule's "}" and the next rule's "{".
    const QRegularExpression rx(QStringLiteral("([^{}]+)\\{"));
    auto it = rx.globalMatch(sheet);
    while (it.hasNext()) {
        QString selector = it.next().captured(1);
        // Removes comments from a selector; the pattern matches only comments that contain no "*".
        selector.remove(QRegularExpression(QStringLiteral("/\\*[^*]*\\*/")));
        // simplified() reduces line breaks and repeated spaces to single spaces, so a selector
        // written over several lines compares as one line.
        out << selector.simplified();
    }
    return out;
}

TEST(Theme, TokenTablesHaveTheSameTwentyFourColourTokens)
{
    EXPECT_EQ(theme::DARK_TOKENS.size(), 24);
    // QMap keys come back sorted, so equal lists mean both tables have the same token names.
    EXPECT_EQ(theme::DARK_TOKENS.keys(), theme::LIGHT_TOKENS.keys());
    // Requires uppercase hex digits, which is stricter than COLOUR.
    const QRegularExpression hex(QStringLiteral("^#[0-9A-F]{6}$"));
    for (const auto *table : {&theme::DARK_TOKENS, &theme::LIGHT_TOKENS}) {
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            EXPECT_TRUE(hex.match(it.value()).hasMatch()) << it.key().toStdString() << " " << it.value().toStdString();
    }
    EXPECT_EQ(theme::DARK_TOKENS.value("ACCENT_LINE"), theme::LIGHT_TOKENS.value("ACCENT_LINE"));
    EXPECT_EQ(theme::DARK_TOKENS.value("BRAND_MARK"), "#2FA8FF");
    EXPECT_EQ(theme::LIGHT_TOKENS.value("BRAND_WORD"), "#182230");
}

TEST(Theme, EveryTokenOfTheTemplateExistsInBothTables)
{
    const QStringList used = theme::templateTokenNames();
    // The template uses at least 20 of the 24 tokens; BRAND_MARK and BRAND_WORD are in the tables
    // but must not be used by it.
    EXPECT_GE(used.size(), 20);
    for (const QString &name : used) {
        EXPECT_TRUE(theme::DARK_TOKENS.contains(name)) << name.toStdString();
        EXPECT_TRUE(theme::LIGHT_TOKENS.contains(name)) << name.toStdString();
    }
    EXPECT_FALSE(used.contains("BRAND_MARK"));
    EXPECT_FALSE(used.contains("BRAND_WORD"));
}

TEST(Theme, ThemesHoldExactlyDarkAndLight)
{
    // The keys are sorted, so the only possible order is dark, light.
    EXPECT_EQ(theme::THEMES.keys(), (QStringList{"dark", "light"}));
    EXPECT_EQ(theme::DEFAULT_THEME, "dark");
    EXPECT_EQ(theme::THEMES.value("light").tokens, theme::LIGHT_TOKENS);
}

TEST(Theme, RenderedSheetsHaveNoPlaceholderLeft)
{
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        const QString sheet = theme::styleSheet(name);
        // "@" marks a placeholder, so any "@" left over means a token was not filled in.
        EXPECT_FALSE(sheet.contains('@')) << name.toStdString();
        EXPECT_TRUE(sheet.contains(theme::tokens(name).value("ACCENT")));
    }
    EXPECT_TRUE(theme::styleSheet("light").contains("#087EC5"));
}

TEST(Theme, SheetsHaveTheSameRulesInTheSameOrderAndDifferOnlyInColours)
{
    const QString dark = theme::styleSheet("dark");
    const QString light = theme::styleSheet("light");
    EXPECT_NE(dark, light);
    EXPECT_EQ(selectors(dark), selectors(light));
    QString darkShape = dark, lightShape = light;
    // With every colour reduced to "#", only the structure is left, so equal shapes mean the
    // sheets differ only in their colours.
    darkShape.replace(COLOUR, QStringLiteral("#"));
    lightShape.replace(COLOUR, QStringLiteral("#"));
    EXPECT_EQ(darkShape, lightShape);
}

TEST(Theme, TemplateRulesComeInTheirOrder)
{
    const QStringList expected{
        "QWidget",
        "QWizard, QWizard > QWidget, QWizardPage",
        "QFrame#brandHeader",
        "QLabel#brandSuffix",
        "QFrame#card",
        "QFrame#errorBanner",
        "QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"]",
        "QLabel",
        "QLabel#eyebrow",
        "QLabel#pageTitle",
        "QLabel#muted, QLabel#caption",
        "QLabel#caption",
        "QLabel#successValue",
        "QLabel#dangerValue",
        "QLabel:disabled",
        "QLabel#statusPill",
        "QPushButton",
        "QPushButton:hover",
        "QPushButton:pressed",
        "QPushButton:disabled",
        "QPushButton:default, QPushButton#primaryButton",
        "QPushButton:default:hover, QPushButton#primaryButton:hover",
        "QPushButton:default:disabled, QPushButton#primaryButton:disabled",
        "QPushButton#textButton",
        "QPushButton#textButton:hover",
        "QLineEdit, QPlainTextEdit, QTextBrowser, QTextEdit, QSpinBox, QDoubleSpinBox",
        "QLineEdit:focus, QPlainTextEdit:focus, QTextBrowser:focus, QTextEdit:focus, QAbstractSpinBox:focus",
        "QLineEdit:disabled, QPlainTextEdit:disabled",
        "QLineEdit[echoMode=\"2\"]",
        "QComboBox",
        "QComboBox:hover",
        "QComboBox:disabled",
        "QComboBox::drop-down",
        "QComboBox::down-arrow",
        "QComboBox QAbstractItemView",
        "QCheckBox, QRadioButton",
        "QCheckBox:disabled, QRadioButton:disabled",
        "QCheckBox::indicator, QRadioButton::indicator",
        "QCheckBox::indicator",
        "QRadioButton::indicator",
        "QCheckBox::indicator:checked, QRadioButton::indicator:checked",
        "QCheckBox::indicator:checked",
        "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled",
        "QGroupBox",
        "QGroupBox::title",
        "QProgressBar",
        "QProgressBar::chunk",
        "QProgressBar#successBar::chunk",
        "QScrollBar:vertical",
        "QScrollBar:horizontal",
        "QScrollBar::handle",
        "QScrollBar::handle:vertical",
        "QScrollBar::handle:horizontal",
        "QScrollBar::handle:hover",
        "QScrollBar::add-line, QScrollBar::sub-line",
        "QScrollBar::add-page, QScrollBar::sub-page",
        "QScrollArea",
        "QToolTip",
        "QMenu",
        "QMenu::item:selected",
    };
    // The template is checked before rendering, so its selectors hold no placeholders.
    EXPECT_EQ(selectors(theme::STYLE_TEMPLATE), expected);
}

// A few declarations checked with their theme's colours filled in.
struct Declaration {
    const char *selector;
    const char *declaration;  // "@TOKEN" stands for the theme's colour
};

class ThemeDeclaration : public ::testing::TestWithParam<Declaration> {};

// The selector and the property as one word: "QFrame#card" and "border-radius: 11px;" give
// QFrameCardBorderRadius.
std::string declarationName(const Declaration &d)
{
    const std::string declaration(d.declaration);
    // The property is the text before the first ":". Trace: "QFrame#card" and "border-radius:
    // 11px;" give "QFrame#card border-radius"; every character that is not a letter or digit
    // starts a new capitalised word, giving QFrameCardBorderRadius.
    const std::string text = std::string(d.selector) + " " + declaration.substr(0, declaration.find(':'));
    std::string name;
    bool wordStart = true;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            wordStart = true;
            continue;
        }
        name += wordStart ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return name;
}

TEST_P(ThemeDeclaration, AppearsInTheRuleWithTheThemesColour)
{
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        const QString sheet = theme::styleSheet(name);
        const QString selector = QString::fromUtf8(GetParam().selector);
        // Finds the rule only where the selector starts a line and is followed by " {", and takes
        // the first such rule.
        const int start = sheet.indexOf(QStringLiteral("\n") + selector + QStringLiteral(" {"));
        ASSERT_GE(start, 0) << selector.toStdString();
        // The body runs up to the next "}", which is the end of this rule.
        const QString body = sheet.mid(start, sheet.indexOf('}', start) - start);
        // Fills the declaration's "@TOKEN" with the colour of the theme being checked.
        const QString wanted = theme::render(QString::fromUtf8(GetParam().declaration), theme::tokens(name));
        EXPECT_TRUE(body.contains(wanted)) << body.toStdString() << "\nlacks " << wanted.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ThemeDeclaration,
    ::testing::Values(Declaration{"QWidget", "font-family: Arial, Helvetica, sans-serif;"},
                      Declaration{"QWidget", "background-color: @CANVAS;"},
                      Declaration{"QFrame#brandHeader", "border-bottom: 1px solid @BORDER;"},
                      Declaration{"QFrame#card", "border-radius: 11px;"},
                      Declaration{"QLabel#statusPill", "padding: 4px 9px;"},
                      Declaration{"QPushButton", "min-width: 78px;"},
                      Declaration{"QPushButton:default, QPushButton#primaryButton", "color: @ON_ACCENT;"},
                      Declaration{"QComboBox QAbstractItemView", "selection-background-color: @ACCENT_DEEP;"},
                      Declaration{"QRadioButton::indicator", "border-radius: 8px;"},
                      Declaration{"QProgressBar#successBar::chunk", "background-color: @SUCCESS;"},
                      Declaration{"QScrollBar::handle:vertical", "min-height: 28px;"},
                      Declaration{"QMenu::item:selected", "background-color: @ACCENT_DEEP;"}),
    [](const auto &info) { return declarationName(info.param); });

TEST(Theme, UnknownThemeNamesGetTheDefault)
{
    // Unknown names, the empty name and names that differ only in case, such as "Light", all fall
    // back to the dark theme.
    EXPECT_EQ(theme::styleSheet("blue"), theme::styleSheet("dark"));
    EXPECT_EQ(theme::tokens(""), theme::DARK_TOKENS);
    EXPECT_EQ(theme::tokens("Light"), theme::DARK_TOKENS);
    EXPECT_EQ(&theme::tokens("light"), &theme::tokens("light"));  // shared, not copied
}

TEST(Theme, RenderLeavesUnknownPlaceholdersVisible)
{
    // A token that the table lacks is left unchanged as "@NOPE", so it stays visible in the output
    // instead of being removed.
    EXPECT_EQ(theme::render("a: @ACCENT; b: @NOPE;", theme::LIGHT_TOKENS), "a: #087EC5; b: @NOPE;");
}

}  // namespace
