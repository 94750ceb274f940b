// The branded wizard chrome on a plain wizard: step marks, theme toggle, side-bar labels and paint.
#include "utils/brand/brandWidgets.h"

#include "tests/support/eventLoopWait.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QLayout>
#include <QWizardPage>
#include <gtest/gtest.h>

using brandWidgets::BrandSideBar;
using brandWidgets::StepLabel;
using brandWidgets::WizardBranding;

// Lets GoogleTest print QColor values as #AARRGGBB in failed assertions.
inline void PrintTo(const QColor &colour, std::ostream *os)
{
    *os << colour.name(QColor::HexArgb).toStdString();
}

namespace {

// A wizard with plain pages at the given ids.
std::unique_ptr<QWizard> wizardWith(const QList<int> &ids)
{
    // setPage gives the wizard ownership of each page; the caller owns the wizard through the
    // unique_ptr.
    auto wizard = std::make_unique<QWizard>();
    for (int id : ids)
        wizard->setPage(id, new QWizardPage);
    return wizard;
}

// The order matters: the side bar lists its rows in this order, and marks() indexes into it.
const QList<int> ALL_IDS{10, 30, 40, 50, 60, 70, 80};

// The marks are read in the side bar's row order, so they line up with the lists built by marks().
QStringList states(const BrandSideBar &bar)
{
    QStringList out;
    for (int id : bar.pageIds())
        out << bar.step(id)->state();
    return out;
}

// The expected marks with the page at `active` (an index into the rows) current.
QStringList marks(int rows, int active)
{
    QStringList out;
    for (int i = 0; i < rows; ++i)
        out << (i < active ? "done" : i == active ? "active" : "pending");  // active -1: none
    return out;
}

TEST(BrandSideBar, StepMarksFollowTheWizardForwardAndBack)
{
    auto wizard = wizardWith(ALL_IDS);
    BrandSideBar bar(wizard.get(), "5.0-0");
    ASSERT_EQ(bar.pageIds(), ALL_IDS);
    // restart makes page 10 current, which is row 0.
    wizard->restart();
    EXPECT_EQ(states(bar), marks(7, 0));
    for (int i = 1; i < 7; ++i) {
        wizard->next();
        EXPECT_EQ(states(bar), marks(7, i)) << "forward to " << ALL_IDS.at(i);
    }
    // Steps back from the last row (index 6) to the first, checking after each back().
    for (int i = 5; i >= 0; --i) {
        wizard->back();
        EXPECT_EQ(states(bar), marks(7, i)) << "back to " << ALL_IDS.at(i);
    }
}

TEST(BrandSideBar, OnPageFiftyTheFirstThreeAreDone)
{
    auto wizard = wizardWith(ALL_IDS);
    BrandSideBar bar(wizard.get());
    // Page 50 is row 3 of ALL_IDS, so rows 0 to 2 are done.
    bar.setCurrentPage(50);
    EXPECT_EQ(states(bar), (QStringList{"done", "done", "done", "active", "pending", "pending", "pending"}));
    EXPECT_EQ(bar.step(50)->text(), "Components");
    EXPECT_EQ(bar.step(40)->text(), "Version");
    bar.setCurrentPage(20);  // not a step: nothing changes
    EXPECT_EQ(states(bar), (QStringList{"done", "done", "done", "active", "pending", "pending", "pending"}));
}

TEST(BrandSideBar, RelaunchWizardShowsOnlyInstallAndFinished)
{
    // restart runs before the side bar exists, so the first row's active mark comes from the
    // current page the bar reads when it is built, not from a later page change.
    auto wizard = wizardWith({70, 80});
    wizard->restart();
    BrandSideBar bar(wizard.get());
    ASSERT_EQ(bar.pageIds(), (QList<int>{70, 80}));
    EXPECT_EQ(bar.step(70)->text(), "Install");
    EXPECT_EQ(bar.step(80)->text(), "Finished");
    EXPECT_EQ(states(bar), (QStringList{"active", "pending"}));
    EXPECT_EQ(bar.step(10), nullptr);
}

TEST(BrandSideBar, WithoutAWizardEveryStepIsShownPending)
{
    // With no wizard the bar lists every id in ALL_IDS, and with no version string it has no
    // version label.
    BrandSideBar bar(nullptr);
    EXPECT_EQ(bar.pageIds(), ALL_IDS);
    EXPECT_EQ(states(bar), marks(7, -1));  // no active row: all pending
    EXPECT_EQ(bar.versionLabel(), nullptr);
    EXPECT_EQ(bar.width(), BrandSideBar::WIDTH);
    EXPECT_GE(bar.minimumHeight(), bar.layout()->minimumSize().height());  // rows never squeezed
    // The rows must fit without squeezing: the minimum height is at least the layout's and at
    // least 286 pixels (30 + 66 + 28 + 140 + 22).
    EXPECT_GE(bar.minimumHeight(), 30 + 66 + 28 + 7 * 20 + 22);
    EXPECT_EQ(bar.objectName(), "brandSideBar");
    EXPECT_EQ(bar.logoSize(), QSize(174, 66));
    EXPECT_EQ(bar.logoLabel()->pixmap(Qt::ReturnByValue).size(), QSize(174, 66));
    EXPECT_EQ(bar.suffixLabel()->text(), "Installer");
    EXPECT_EQ(bar.suffixLabel()->objectName(), "brandSuffix");
}

TEST(BrandSideBar, VersionLabelNamesTheVersion)
{
    BrandSideBar bar(nullptr, "7.5-1");
    ASSERT_NE(bar.versionLabel(), nullptr);
    EXPECT_EQ(bar.versionLabel()->text(), "Version 7.5-1");
    EXPECT_TRUE(bar.versionLabel()->styleSheet().contains(theme::DARK_TOKENS.value("TEXT_DISABLED")));
    // setTheme restyles the existing labels, so their style sheets switch to the light tokens'
    // colours.
    bar.setTheme("light");
    EXPECT_TRUE(bar.versionLabel()->styleSheet().contains(theme::LIGHT_TOKENS.value("TEXT_DISABLED")));
    EXPECT_TRUE(bar.suffixLabel()->styleSheet().contains(theme::LIGHT_TOKENS.value("TEXT_MUTED")));
}

// The expected look for one state: the token for the text colour, the font weight and the token
// for the left border.
struct RowLook {
    const char *state;
    const char *textToken;
    int weight;
    const char *bulletToken;
};

class StepRow : public ::testing::TestWithParam<RowLook> {};

TEST_P(StepRow, StyleFollowsStateAndTokens)
{
    const RowLook look = GetParam();
    // A new row starts pending; the loop then re-colours it with each token set and checks that
    // the state set before survives.
    StepLabel row("Install", theme::DARK_TOKENS);
    EXPECT_EQ(row.state(), "pending");
    row.setState(look.state);
    for (const theme::Tokens *tokens : {&theme::DARK_TOKENS, &theme::LIGHT_TOKENS}) {
        row.setTokens(*tokens);
        EXPECT_EQ(row.state(), look.state);  // kept across a re-colour
        const QString sheet = row.styleSheet();
        EXPECT_TRUE(sheet.contains(QStringLiteral("color: %1;").arg(tokens->value(look.textToken)))) << sheet.toStdString();
        EXPECT_TRUE(sheet.contains(QStringLiteral("font-weight: %1;").arg(look.weight))) << sheet.toStdString();
        EXPECT_TRUE(sheet.contains(QStringLiteral("border-left: 3px solid %1;").arg(tokens->value(look.bulletToken))))
            << sheet.toStdString();
        EXPECT_TRUE(sheet.contains("font-size: 12px;"));
        EXPECT_TRUE(sheet.contains("padding: 5px 0px 5px 14px;"));
    }
}

// An unknown state such as "odd" is styled exactly like pending.
INSTANTIATE_TEST_SUITE_P(States, StepRow,
                         ::testing::Values(RowLook{"active", "TEXT", 700, "ACCENT_BRIGHT"},
                                           RowLook{"done", "TEXT_MUTED", 600, "SUCCESS"},
                                           RowLook{"pending", "TEXT_DISABLED", 500, "BORDER"},
                                           RowLook{"odd", "TEXT_DISABLED", 500, "BORDER"}),
                         [](const auto &info) { return std::string(info.param.state); });

TEST(BrandSideBar, PaintsWashAndEdgeRuleInTheThemesColours)
{
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        BrandSideBar bar(nullptr, "5.0-0", name);
        // Grabbed at the fixed width and 600 pixels tall, so the right-most column (WIDTH - 1) is
        // the edge rule and WIDTH - 10 lies in the wash.
        bar.resize(BrandSideBar::WIDTH, 600);
        const QImage image = bar.grab().toImage();
        const theme::Tokens &tokens = theme::tokens(name);
        EXPECT_EQ(image.pixelColor(BrandSideBar::WIDTH - 1, 3), QColor(tokens.value("BORDER"))) << name.toStdString();
        EXPECT_EQ(image.pixelColor(BrandSideBar::WIDTH - 1, 590), QColor(tokens.value("BORDER")));
        EXPECT_EQ(image.pixelColor(BrandSideBar::WIDTH - 10, 0), QColor(tokens.value("SURFACE_RAISED")));
        const QColor bottom = image.pixelColor(BrandSideBar::WIDTH - 10, 599);
        const QColor canvas(tokens.value("CANVAS"));
        // The bottom is compared on red and blue only, with a total difference of at most 12,
        // since the gradient's last row need not reach CANVAS exactly.
        EXPECT_LE(qAbs(bottom.red() - canvas.red()) + qAbs(bottom.blue() - canvas.blue()), 12)
            << bottom.name().toStdString();
    }
}

TEST(WizardBranding, StylesTheWizardAndInstallsTheSideBar)
{
    auto wizard = wizardWith(ALL_IDS);
    // The branding object is parented to the wizard, which deletes it, so the test never does.
    auto *branding = new WizardBranding(wizard.get(), "5.0-0");
    EXPECT_EQ(branding->parent(), wizard.get());
    EXPECT_EQ(branding->theme(), "dark");
    EXPECT_EQ(wizard->wizardStyle(), QWizard::ModernStyle);
    EXPECT_FALSE(wizard->windowIcon().isNull());
    EXPECT_EQ(wizard->sideWidget(), branding->sideBar());
    EXPECT_EQ(wizard->styleSheet(), theme::styleSheet("dark"));
    EXPECT_TRUE(wizard->testOption(QWizard::HaveCustomButton1));
    EXPECT_EQ(wizard->buttonText(QWizard::CustomButton1), "Light mode");
    EXPECT_EQ(wizard->pixmap(QWizard::LogoPixmap).size(), QSize(40, 40));
    ASSERT_NE(branding->sideBar()->versionLabel(), nullptr);
    EXPECT_EQ(branding->sideBar()->versionLabel()->text(), "Version 5.0-0");
}

TEST(WizardBranding, ToggleButtonSwitchesThemesAndNamesTheOther)
{
    auto wizard = wizardWith(ALL_IDS);
    auto *branding = new WizardBranding(wizard.get());
    // The theme toggle is the wizard's first custom button; its text always names the theme a
    // click switches to.
    QAbstractButton *toggle = wizard->button(QWizard::CustomButton1);
    const QImage darkLogo = branding->sideBar()->logoLabel()->pixmap(Qt::ReturnByValue).toImage();

    toggle->click();
    EXPECT_EQ(branding->theme(), "light");
    EXPECT_EQ(toggle->text(), "Dark mode");
    EXPECT_EQ(wizard->styleSheet(), theme::styleSheet("light"));
    EXPECT_EQ(branding->sideBar()->theme(), "light");
    EXPECT_EQ(branding->sideBar()->tokens(), theme::LIGHT_TOKENS);
    // The logo is redrawn for each theme: it differs in light and is identical again once the
    // theme is back to dark.
    EXPECT_FALSE(branding->sideBar()->logoLabel()->pixmap(Qt::ReturnByValue).toImage() == darkLogo);
    EXPECT_EQ(wizard->sideWidget(), branding->sideBar());  // restyled in place, never replaced

    toggle->click();
    EXPECT_EQ(branding->theme(), "dark");
    EXPECT_EQ(toggle->text(), "Light mode");
    EXPECT_EQ(wizard->styleSheet(), theme::styleSheet("dark"));
    EXPECT_TRUE(branding->sideBar()->logoLabel()->pixmap(Qt::ReturnByValue).toImage() == darkLogo);
    EXPECT_EQ(wizard->palette().color(QPalette::Mid), QColor(theme::DARK_TOKENS.value("BORDER")));
    // The wizard's palette follows the theme too: Mid is BORDER and Base is FIELD of the current
    // tokens.
    toggle->click();
    EXPECT_EQ(wizard->palette().color(QPalette::Mid), QColor(theme::LIGHT_TOKENS.value("BORDER")));
    EXPECT_EQ(wizard->palette().color(QPalette::Base), QColor(theme::LIGHT_TOKENS.value("FIELD")));
    toggle->click();

    // Only CustomButton1 toggles: after the four clicks the theme is dark again, and another
    // button leaves it so.
    branding->onCustomButton(QWizard::CustomButton2);  // not the toggle
    EXPECT_EQ(branding->theme(), "dark");
}

TEST(WizardBranding, UnknownThemeAppliesDark)
{
    auto wizard = wizardWith(ALL_IDS);
    // The third argument sets the starting theme; an unknown name passed to setTheme later falls
    // back to dark.
    WizardBranding *branding = new WizardBranding(wizard.get(), QString(), "light");
    EXPECT_EQ(branding->theme(), "light");
    EXPECT_EQ(wizard->buttonText(QWizard::CustomButton1), "Dark mode");
    branding->setTheme("sepia");
    EXPECT_EQ(branding->theme(), "dark");
    EXPECT_EQ(wizard->styleSheet(), theme::styleSheet("dark"));
    EXPECT_EQ(WizardBranding::toggleText("dark"), "Light mode");
    EXPECT_EQ(WizardBranding::toggleText("light"), "Dark mode");
}

TEST(WizardBranding, StepMarksFollowTheCurrentPage)
{
    auto wizard = wizardWith(ALL_IDS);
    auto *branding = new WizardBranding(wizard.get());
    // From page 10, two next() calls reach row 2 and one back() returns to row 1.
    wizard->restart();
    wizard->next();
    wizard->next();
    EXPECT_EQ(states(*branding->sideBar()), marks(7, 2));
    wizard->back();
    EXPECT_EQ(states(*branding->sideBar()), marks(7, 1));
}

// The wizard's header keeps a fixed height measured at a narrow width of its own: a long subtitle
// must still show every line in the window the installer opens, also after a page change and after
// the page sets a longer subtitle while shown.
TEST(WizardBranding, HeaderShowsEveryLineOfALongSubtitle)
{
    // Repeated three and then five times, this sentence wraps to several lines at the header's
    // width.
    const QString sentence = QStringLiteral("The right-most column shows the state of the component once "
                                            "installation is complete. ");
    auto wizard = wizardWith({10, 50});
    wizard->page(10)->setTitle(QStringLiteral("Welcome"));
    wizard->page(10)->setSubTitle(QStringLiteral("Short."));
    wizard->page(50)->setTitle(QStringLiteral("Component Selection"));
    wizard->page(50)->setSubTitle(sentence.repeated(3));
    new WizardBranding(wizard.get());
    wizard->resize(940, 620);
    wizard->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));

    // The subtitle label is found as the visible QLabel whose text equals the current page's
    // subtitle; nullptr if none shows yet.
    const auto subtitleLabel = [&wizard]() -> QLabel * {
        for (QLabel *label : wizard->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text() == wizard->currentPage()->subTitle())
                return label;
        }
        return nullptr;
    };
    // The subtitle is whole when its label is at least as tall as heightForWidth asks for at its
    // present width.
    const auto wholeSubtitle = [&]() {
        QLabel *label = subtitleLabel();
        return label && label->height() >= label->heightForWidth(label->width());
    };
    wizard->next();
    // processEventsUntil keeps the event loop running until the predicate holds or 5000
    // milliseconds pass, since the header resizes only after the page change is handled.
    EXPECT_TRUE(testsupport::processEventsUntil(wholeSubtitle, 5000));
    // This makes sure the subtitle really needs at least three lines, so passing the check above
    // is not trivial.
    EXPECT_GE(subtitleLabel()->heightForWidth(subtitleLabel()->width()), 3 * subtitleLabel()->fontMetrics().lineSpacing())
        << "the subtitle is long enough to need more lines than the header first gives it";

    // The longer subtitle is set while the page is shown, so the header must grow again without a
    // page change.
    wizard->currentPage()->setSubTitle(sentence.repeated(5));
    EXPECT_TRUE(testsupport::processEventsUntil(wholeSubtitle, 5000));
}

}  // namespace
