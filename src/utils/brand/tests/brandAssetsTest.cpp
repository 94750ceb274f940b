// Brand artwork: name resolution with its fallback folder, SVG rendering to exact sizes, the window
// icon, the painted panel and the files of the resource bundle.
#include "utils/brand/brandAssets.h"

#include "tests/support/tempRoot.h"
#include "utils/base/log.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// GoogleTest uses this overload to print a QColor in a failed assertion, as #AARRGGBB, so a
// difference in alpha alone still shows in the message.
inline void PrintTo(const QColor &colour, std::ostream *os)
{
    *os << colour.name(QColor::HexArgb).toStdString();
}

namespace {

// An SVG that fills its whole 126 by 48 view box, so the drawn area shows where the artwork went.
const QByteArray SOLID_LOGO = R"(<svg xmlns="http://www.w3.org/2000/svg" width="126" height="48"
    viewBox="0 0 126 48"><rect x="0" y="0" width="126" height="48" fill="#ff0000"/></svg>)";

// Compares red, green and blue within `tolerance` each and ignores alpha; for example #087ec5 and
// #0a80c7 differ by 2 per channel and count as near with the default 6.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// The most saturated opaque colour of an image: the mark's stroke colour.
QColor strokeColour(const QImage &image)
{
    // Scans row by row and keeps the first pixel with the highest alpha seen so far; an image with
    // no pixel above alpha 0 returns an invalid QColor.
    QColor best;
    int bestAlpha = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > bestAlpha) {
                best = c;
                bestAlpha = c.alpha();
            }
        }
    }
    return best;
}

TEST(BrandAssets, KnownNamesResolveToTheBundle)
{
    const QStringList expectedPaths{":/brand/app-icon-512.png", ":/brand/logo-horizontal-dark.svg",
                                    ":/brand/logo-horizontal-light.svg", ":/brand/symbol-dark.svg",
                                    ":/brand/symbol-light.svg"};
    // The order matters: the loop below pairs knownAssets() with expectedPaths by index.
    ASSERT_EQ(brandAssets::knownAssets(),
              (QStringList{"app-icon", "logo-dark", "logo-light", "symbol-dark", "symbol-light"}));
    for (int i = 0; i < expectedPaths.size(); ++i)
        EXPECT_EQ(brandAssets::assetPath(brandAssets::knownAssets().at(i)), expectedPaths.at(i));
}

TEST(BrandAssets, UnknownNameRaisesWithTheKnownNames)
{
    // assetPath must throw; reaching FAIL means it returned, and the catch also checks that the
    // message lists every known name.
    try {
        brandAssets::assetPath("logo");
        FAIL() << "no error raised";
    } catch (const brandAssets::UnknownAssetError &error) {
        EXPECT_STREQ(error.what(), "unknown brand asset 'logo' (known: app-icon, logo-dark, logo-light, "
                                   "symbol-dark, symbol-light)");
    }
    EXPECT_THROW(brandAssets::svgPixmap("nope", 10, 10), brandAssets::UnknownAssetError);
}

TEST(BrandAssets, FallbackFolderIsResourcesBesideTheTopSourceFolder)
{
    EXPECT_EQ(brandAssets::sourceFallbackFolder(), testsupport::sourceDir() + "/Resources");
}

// The bundle prefix is pointed at a path that does not exist, so assetPath must fall back to the
// folder, where the file has a longer name than in the bundle.
TEST(BrandAssets, FallbackFolderServesWhenTheBundleLacksTheFile)
{
    QTemporaryDir root;
    const QString file = testsupport::writeFile(root, "brand/vexa-logo-horizontal-reversed-dark-bg.svg", SOLID_LOGO);
    brandAssets::ScopedSearchRoots roots(":/no-such-prefix/", root.path());
    EXPECT_EQ(brandAssets::assetPath("logo-dark"), file);

    // vlog::Capture collects the log while it lives, so the check below sees the message naming
    // both paths that were tried.
    vlog::Capture capture;
    EXPECT_TRUE(brandAssets::assetPath("symbol-light").isNull());
    EXPECT_TRUE(capture.contains(
        QStringLiteral("brand asset 'symbol-light' not found (tried :/no-such-prefix/brand/symbol-light.svg and %1)")
            .arg(root.path() + "/brand/vexa-symbol-primary-light-bg.svg")));
}

TEST(BrandAssets, MissingAssetGivesABlankPixmapOfTheBackground)
{
    QTemporaryDir root;
    brandAssets::ScopedSearchRoots roots(":/no-such-prefix/", root.path());
    // With neither source present, the pixmap still has the requested size and is filled with the
    // given background at every corner.
    const QImage filled = brandAssets::svgPixmap("logo-light", 31, 17, QColor("#123456")).toImage();
    EXPECT_EQ(filled.size(), QSize(31, 17));
    EXPECT_EQ(filled.pixelColor(0, 0), QColor("#123456"));
    EXPECT_EQ(filled.pixelColor(30, 16), QColor("#123456"));
    // Without a background argument the fill is transparent, so the centre pixel has alpha 0.
    const QImage blank = brandAssets::symbolPixmap("dark", 12).toImage();
    EXPECT_EQ(blank.size(), QSize(12, 12));
    EXPECT_EQ(blank.pixelColor(6, 6).alpha(), 0);
    EXPECT_TRUE(brandAssets::appIcon().isNull());
}

TEST(BrandAssets, BrokenSvgIsReportedAndLeftBlank)
{
    QTemporaryDir root;
    testsupport::writeFile(root, "brand/vexa-symbol-reversed-dark-bg.svg", "<svg this is not");
    brandAssets::ScopedSearchRoots roots(":/no-such-prefix/", root.path());
    vlog::Capture capture;
    // An unparsable SVG is logged and the pixmap keeps its background: white here, checked at the
    // centre (10, 10).
    const QImage image = brandAssets::symbolPixmap("dark", 20, QColor(Qt::white)).toImage();
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::white));
    EXPECT_TRUE(capture.contains("brand asset 'symbol-dark' failed to parse as SVG"));
}

// One case of the logo-fit test: the requested size and the rectangle the 126 by 48 artwork must
// cover once scaled.
struct Box {
    const char *label;
    int width, height;
    QRect drawn;  // where a full-box artwork lands: kept at 126:48 and centred
};

class LogoFit : public ::testing::TestWithParam<Box> {};

TEST_P(LogoFit, KeepsProportionsAndCentres)
{
    QTemporaryDir root;
    testsupport::writeFile(root, "brand/vexa-logo-horizontal-reversed-dark-bg.svg", SOLID_LOGO);
    brandAssets::ScopedSearchRoots roots(":/no-such-prefix/", root.path());
    const Box box = GetParam();
    // The artwork is scaled by the smaller of the two ratios and centred: in 126 by 96 the scale
    // is min(1, 2) = 1, so 48 rows sit at y = (96 - 48) / 2 = 24; in 252 by 48 the x offset is
    // (252 - 126) / 2 = 63.
    const QImage image = brandAssets::logoPixmap("dark", box.width, box.height).toImage();
    ASSERT_EQ(image.size(), QSize(box.width, box.height));
    // Inside the expected area (one pixel in from its edges) opaque red, outside transparent.
    const QRect inner = box.drawn.adjusted(1, 1, -1, -1);
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x) {
            const int alpha = image.pixelColor(x, y).alpha();
            if (inner.contains(x, y)) {
                ASSERT_EQ(alpha, 255) << x << "," << y;
            } else if (!box.drawn.adjusted(-1, -1, 1, 1).contains(x, y)) {
                ASSERT_EQ(alpha, 0) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, LogoFit,
                         ::testing::Values(Box{"SideBarLogo", 174, 66, QRect(0, 0, 174, 66)},
                                           Box{"TallerCentredVertically", 126, 96, QRect(0, 24, 126, 48)},
                                           Box{"WiderCentredHorizontally", 252, 48, QRect(63, 0, 126, 48)},
                                           Box{"DefaultSize", 286, 109, QRect(0, 0, 286, 109)}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(BrandAssets, SymbolVariantFollowsTheTheme)
{
    const QImage light = brandAssets::symbolPixmap("light", 40).toImage();
    EXPECT_EQ(light.size(), QSize(40, 40));
    EXPECT_TRUE(light == brandAssets::svgPixmap("symbol-light", 40, 40).toImage());
    EXPECT_TRUE(near(strokeColour(light), QColor("#087ec5"))) << strokeColour(light).name().toStdString();

    // Only the exact string "light" picks the light symbol: "Light", "sepia" and the empty string
    // all give the dark one, as variant() does for "blue".
    for (const char *other : {"dark", "sepia", "Light", ""}) {
        const QImage dark = brandAssets::symbolPixmap(other, 40).toImage();
        EXPECT_TRUE(dark == brandAssets::svgPixmap("symbol-dark", 40, 40).toImage()) << other;
        EXPECT_TRUE(near(strokeColour(dark), QColor("#2fa8ff"))) << other;
    }
    EXPECT_EQ(brandAssets::variant("logo", "light"), "logo-light");
    EXPECT_EQ(brandAssets::variant("logo", "blue"), "logo-dark");
}

TEST(BrandAssets, AppIconOffersSevenSizes)
{
    const QList<QSize> sizes = brandAssets::appIcon().availableSizes();
    QList<int> sides;
    for (const QSize &size : sizes) {
        EXPECT_EQ(size.width(), size.height());
        sides << size.width();
    }
    // Sorting first makes the comparison independent of the order in which the icon lists its
    // sizes.
    std::sort(sides.begin(), sides.end());
    EXPECT_EQ(sides, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(BrandAssets, WatermarkPaintsTheWashLogoAndEdge)
{
    for (const QString &name : {QStringLiteral("dark"), QStringLiteral("light")}) {
        const theme::Tokens &tokens = theme::tokens(name);
        const QImage image = brandAssets::watermarkPixmap(tokens).toImage();
        // Both themes are checked: the right-most column is the BORDER edge from top to bottom,
        // and the wash runs from SURFACE_RAISED at the top to CANVAS at the bottom, where a looser
        // tolerance of 10 allows for the gradient's rounding.
        ASSERT_EQ(image.size(), QSize(200, 520));
        EXPECT_EQ(image.pixelColor(199, 10), QColor(tokens.value("BORDER")));
        EXPECT_EQ(image.pixelColor(199, 500), QColor(tokens.value("BORDER")));
        EXPECT_TRUE(near(image.pixelColor(190, 0), QColor(tokens.value("SURFACE_RAISED"))));
        EXPECT_TRUE(near(image.pixelColor(190, 519), QColor(tokens.value("CANVAS")), 10));
        // The logo sits at (22, 34), 156 by 59: its word-mark is drawn in the light word colour.
        bool wordMark = false;
        // Both loops stop at the first pixel near the word colour, so a single matching pixel
        // inside the logo's rectangle is enough.
        for (int y = 34; y < 93 && !wordMark; ++y) {
            for (int x = 22; x < 178 && !wordMark; ++x)
                wordMark = near(image.pixelColor(x, y), QColor(theme::BRAND_WORD_DARK_BG), 12);
        }
        EXPECT_TRUE(wordMark) << name.toStdString();
    }
}

TEST(ResourceBundle, HoldsEveryFileThePagesUse)
{
    // ensureResources runs first, because every ':/' read below depends on the bundle being
    // available.
    brandAssets::ensureResources();
    struct Picture {
        const char *path;
        int side;
    };
    const Picture pictures[] = {{":/green_check-16x16.png", 16}, {":/warning-16x16.png", 16},
                                {":/warning-32x32.png", 32},     {":/important-16x16.png", 16},
                                {":/delete-16x16.png", 16},      {":/brand/app-icon-512.png", 512}};
    for (const Picture &picture : pictures) {
        const QImage image(QString::fromLatin1(picture.path));
        EXPECT_EQ(image.size(), QSize(picture.side, picture.side)) << picture.path;
        EXPECT_TRUE(image.hasAlphaChannel()) << picture.path;
    }
    // Frames 0 to 30 make 31 stills; the check on working-31 below confirms there is no extra one.
    for (int i = 0; i <= 30; ++i) {
        const QImage still(QStringLiteral(":/working-%1.png").arg(i));
        EXPECT_EQ(still.size(), QSize(32, 32)) << i;
    }
    EXPECT_FALSE(QFile::exists(":/working-31.png"));
    EXPECT_TRUE(QFile::exists(":/combo-arrow.svg"));  // named by the style sheet
    QFile licence(":/vexa_license.html");
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    const QByteArray html = licence.readAll();
    EXPECT_TRUE(html.startsWith("<html>"));
    EXPECT_TRUE(html.contains("Licence Agreement"));
}

TEST(ResourceBundle, ThrobberHasThirtyOneFramesOfFiftyMillisecondsLoopingForever)
{
    brandAssets::ensureResources();
    QImageReader reader(":/working.gif");
    EXPECT_EQ(reader.imageCount(), 31);
    EXPECT_EQ(reader.loopCount(), -1);  // -1: no end
    EXPECT_EQ(reader.size(), QSize(32, 32));
    // The delay as the file gives it: QMovie's own nextFrameDelay() takes off the time its frame
    // took to decode, which on a busy machine leaves 49.
    QImageReader frames(":/working.gif");
    for (int frame = 0; frame < 31; ++frame) {
        ASSERT_FALSE(frames.read().isNull()) << frame;
        EXPECT_EQ(frames.nextImageDelay(), 50) << frame;
    }
    QMovie movie(":/working.gif");
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount(), 31);
    ASSERT_TRUE(movie.jumpToFrame(0));
    // The stills are the animation's frames, number for number.
    for (int frame = 0; frame < 31; ++frame) {
        // Frame 0 is already current after jumpToFrame(0), so the short circuit skips the jump for
        // it and advances for every later frame.
        ASSERT_TRUE(frame == 0 || movie.jumpToNextFrame());
        ASSERT_EQ(movie.currentFrameNumber(), frame);
        const QImage still(QStringLiteral(":/working-%1.png").arg(frame));
        const QImage fromGif = movie.currentImage().convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QColor a = fromGif.pixelColor(x, y), b = still.pixelColor(x, y);
                // Each pixel is taken as covered when its alpha is above 127; a mismatch counts
                // only where the GIF and the still disagree on that, so fewer than 40 of the 1024
                // pixels may differ.
                if ((a.alpha() > 127) != (b.alpha() > 127))
                    ++differing;
            }
        }
        EXPECT_LT(differing, 40) << frame;  // GIF keeps 1-bit transparency: only the soft edges differ
    }
}

}  // namespace
