// What the theme looks like once drawn: the progress bar's height and legible text, the tick of a
// checked box, and artwork rendered for high-density screens.
#include "utils/brand/brandAssets.h"
#include "utils/brand/progressRow.h"
#include "utils/brand/theme.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtMath>
#include <gtest/gtest.h>

namespace {

const QStringList THEMES{QStringLiteral("dark"), QStringLiteral("light")};

double luminance(const QColor &colour)
{
    // Converts each sRGB channel in 0..1 to linear light before weighting it, as in the WCAG
    // relative luminance formula.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // Gives the WCAG contrast ratio, which runs from 1 to 21; white against black gives (1 + 0.05)
    // / (0 + 0.05) = 21.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// A widget styled with a theme's sheet, laid out and drawn into an image.
QImage render(QWidget &widget, const QString &theme, const QSize &size)
{
    // The sheet is set before polishing and layout so that the sizes it imposes are in place when
    // geometry is computed.
    widget.setStyleSheet(theme::styleSheet(theme));
    widget.resize(size);
    widget.ensurePolished();
    // activate() assigns the child widgets their geometry now, so that tests can read the sizes
    // straight after rendering.
    if (widget.layout())
        widget.layout()->activate();
    QImage image(size, QImage::Format_ARGB32);
    // Pixels that the widget leaves unpainted stay transparent instead of holding leftover memory.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

class ThemeRendering : public ::testing::TestWithParam<QString> {};

TEST_P(ThemeRendering, ProgressBarIsAsTallAsTheThemeSays)
{
    QWidget holder;
    auto *layout = new QVBoxLayout(&holder);
    auto *bar = new QProgressBar(&holder);
    layout->addWidget(bar);
    // The stretch takes up the spare height, so the bar keeps its own height instead of being
    // stretched to fill the 100 pixels.
    layout->addStretch(1);
    render(holder, GetParam(), QSize(300, 100));
    EXPECT_EQ(bar->sizeHint().height(), 6);
    EXPECT_EQ(bar->maximumHeight(), 6);
    // Laid out, as a page holds it (the style's own minimum made it about 20 pixels tall).
    EXPECT_EQ(bar->height(), 6);
}

TEST_P(ThemeRendering, ProgressTextIsDrawnBesideTheBarAndReadable)
{
    brandWidgets::ProgressRow row;
    row.bar()->setValue(42);
    // ProgressRow hides the bar's own text and shows it in a separate label that follows the bar's
    // value and format.
    EXPECT_FALSE(row.bar()->isTextVisible());
    EXPECT_EQ(row.textLabel()->text(), "42%");
    row.bar()->setFormat(QStringLiteral("%v of %m kB"));
    row.bar()->setMaximum(200);
    row.bar()->setValue(50);
    // %v and %m become the value and the maximum: 50 and 200.
    EXPECT_EQ(row.textLabel()->text(), "50 of 200 kB");

    const QImage image = render(row, GetParam(), QSize(420, 24));
    EXPECT_EQ(row.bar()->height(), 6);
    // The strongest contrast inside the text's box against the page background behind it.
    const QColor background(theme::tokens(GetParam()).value("CANVAS"));
    // Only the brightest pixel counts, because most of the label's pixels are background and
    // contrast with it at about 1.
    double best = 0;
    const QRect box = row.textLabel()->geometry();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            best = qMax(best, contrast(image.pixelColor(x, y), background));
    EXPECT_GE(best, 4.0) << "text over the fill measured about 1.1";
}

TEST_P(ThemeRendering, CheckedBoxShowsATickInTheThemesColours)
{
    const theme::Tokens &tokens = theme::tokens(GetParam());
    const QColor tick(tokens.value("ON_ACCENT"));
    const QColor fill(tokens.value("ACCENT"));
    // Registers the bundled resources so that the ":/" tick image named in the style sheet can be
    // loaded.
    brandAssets::ensureResources();

    QWidget holder;
    auto *layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *box = new QCheckBox(QString(), &holder);
    layout->addWidget(box);
    box->setChecked(true);
    const QImage checked = render(holder, GetParam(), QSize(40, 28));

    // Inside the 16 x 16 indicator's border: the accent fill with a tick drawn over it (a box
    // without the tick is filled in the accent alone).
    const QRect indicator(box->mapTo(&holder, QPoint(0, 0)) + QPoint(0, (box->height() - 16) / 2), QSize(16, 16));
    // Trims 2 pixels from each side to stay clear of the border, leaving 12 x 12 = 144 pixels to
    // test.
    const QRect inside = indicator.adjusted(2, 2, -2, -2);
    int tickPixels = 0, fillPixels = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // A ratio under 1.15 counts a pixel as that colour; a pixel close to both colours is
            // counted in both tallies.
            if (contrast(checked.pixelColor(x, y), tick) < 1.15)
                ++tickPixels;
            if (contrast(checked.pixelColor(x, y), fill) < 1.15)
                ++fillPixels;
        }
    }
    // At least 8 of the 144 pixels must match the tick, and at least 40 must match the fill.
    EXPECT_GE(tickPixels, 8);
    EXPECT_GE(fillPixels, 40);
}

TEST_P(ThemeRendering, TheTickFileIsInTheBundleAndDrawnInOnAccent)
{
    brandAssets::ensureResources();
    const QString colour = theme::tokens(GetParam()).value("ON_ACCENT");
    // The file name carries the colour, so each theme's tick colour has a file of its own.
    const QString path = QStringLiteral(":/check-tick-%1.svg").arg(colour);
    EXPECT_TRUE(theme::styleSheet(GetParam()).contains(QStringLiteral("url(%1)").arg(path)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // The comparison ignores case, so the test does not depend on the case in which the hex digits
    // are written.
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("stroke=\"%1\"").arg(colour), Qt::CaseInsensitive));
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeRendering, ::testing::ValuesIn(THEMES),
                         [](const ::testing::TestParamInfo<QString> &info) { return info.param.toStdString(); });

struct RatioCase {
    const char *name;
    qreal ratio;
    QSize devicePixels;
};

class HighDensityArtwork : public ::testing::TestWithParam<RatioCase> {};

TEST_P(HighDensityArtwork, PixmapsCarryTheRatioAndItsPixels)
{
    const RatioCase &c = GetParam();
    const QPixmap logo = brandAssets::logoPixmap("dark", 126, 48, std::nullopt, c.ratio);
    // The size is in device pixels, the logical size times the ratio: 126 x 48 at 1.5 gives 189 x
    // 72.
    EXPECT_EQ(logo.size(), c.devicePixels);
    EXPECT_DOUBLE_EQ(logo.devicePixelRatio(), c.ratio);
    // Drawn at the full device resolution: the same picture as a 1x rendering of that many pixels.
    const QImage dense = logo.toImage();
    const QImage reference = brandAssets::logoPixmap("dark", c.devicePixels.width(), c.devicePixels.height()).toImage();
    ASSERT_EQ(dense.size(), reference.size());
    int differing = 0;
    for (int y = 0; y < dense.height(); ++y)
        for (int x = 0; x < dense.width(); ++x)
            differing += qAbs(dense.pixelColor(x, y).alpha() - reference.pixelColor(x, y).alpha()) > 8;
    // Fewer than 1% of pixels may differ in alpha by more than 8; at the double ratio that means
    // fewer than 252 * 96 / 100 = 241.
    EXPECT_LT(differing, dense.width() * dense.height() / 100);
}

INSTANTIATE_TEST_SUITE_P(Ratios, HighDensityArtwork,
                         ::testing::Values(RatioCase{"standard", 1.0, QSize(126, 48)},
                                           RatioCase{"double", 2.0, QSize(252, 96)},
                                           RatioCase{"oneAndAHalf", 1.5, QSize(189, 72)}),
                         [](const ::testing::TestParamInfo<RatioCase> &info) { return std::string(info.param.name); });

}  // namespace
