/*
 * Turns logical brand asset names into paths the toolkit can open, and draws those assets into
 * pixmaps. Each name is looked up in a fixed table. The bundle path, made from the resource
 * prefix, is tried first, then a file under the fallback folder. Both roots are process-wide state
 * read by assetPath; ScopedSearchRoots swaps them while it lives and puts them back in its
 * destructor. The bundle is registered once, both when the module loads and through
 * ensureResources. The SVG renderers fit the drawing into the requested box and honour the device
 * pixel ratio. appIcon and watermarkPixmap are built on top of these lookups.
 */
#include "utils/brand/brandAssets.h"

#include "utils/base/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

// Q_INIT_RESOURCE must be used outside any namespace. The bundle lives in a static library, so
// registering it here also keeps the linker from dropping it.
static void initBundle()
{
    Q_INIT_RESOURCE(resources);
}

namespace brandAssets {

namespace {

// One table row: assetPath matches `name`, adds `alias` to the resource prefix, and adds
// `fallback` to the fallback folder.
struct Asset {
    const char *name;
    const char *alias;     // path inside the bundle
    const char *fallback;  // file inside the source fallback folder
};

// Sorted by name, so the known-names list of the error text reads in order.
constexpr Asset ASSETS[] = {
    {"app-icon", "brand/app-icon-512.png", "brand/vexa-app-icon-512.png"},
    {"logo-dark", "brand/logo-horizontal-dark.svg", "brand/vexa-logo-horizontal-reversed-dark-bg.svg"},
    {"logo-light", "brand/logo-horizontal-light.svg", "brand/vexa-logo-horizontal-primary-light-bg.svg"},
    {"symbol-dark", "brand/symbol-dark.svg", "brand/vexa-symbol-reversed-dark-bg.svg"},
    {"symbol-light", "brand/symbol-light.svg", "brand/vexa-symbol-primary-light-bg.svg"},
};

// Each size gives one square pixmap in appIcon, scaled from the single source image.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

QString defaultFallbackFolder()
{
    // The build names the program's top folder (not __FILE__, which a compiler cache may give as
    // a path relative to the folder the compiler ran in).
    return QDir::cleanPath(QStringLiteral(VEXA_TOP_SOURCE_DIR "/Resources"));
}

// Both defaults apply until a ScopedSearchRoots replaces them.
struct SearchRoots {
    QString resourcePrefix = QStringLiteral(":/");
    QString fallbackFolder = defaultFallbackFolder();
};

// As a function-local static it is built on first call, so its defaults exist even when reached
// from another static initialiser.
SearchRoots &roots()
{
    static SearchRoots instance;
    return instance;
}

// Runs ensureResources during this file's static initialisation; assetPath names it through
// Q_UNUSED.
const bool bundleRegistered = (ensureResources(), true);

}  // namespace

void ensureResources()
{
    // The static's initialiser runs initBundle once, and C++ makes that one-time run thread-safe;
    // later calls only read the flag.
    static const bool done = (initBundle(), true);
    Q_UNUSED(done);
}

QStringList knownAssets()
{
    QStringList names;
    for (const Asset &asset : ASSETS)
        names << QString::fromLatin1(asset.name);
    // ASSETS is already in order; sorting keeps the list ordered if the table is edited.
    names.sort();
    return names;
}

QString sourceFallbackFolder()
{
    return roots().fallbackFolder;
}

QString assetPath(const QString &name)
{
    Q_UNUSED(bundleRegistered);
    const Asset *found = nullptr;
    for (const Asset &asset : ASSETS) {
        if (name == QLatin1String(asset.name))
            found = &asset;
    }
    // An unknown name throws instead of logging, e.g. "logo" gives "unknown brand asset 'logo'
    // (known: app-icon, logo-dark, logo-light, symbol-dark, symbol-light)".
    if (!found) {
        const QString message = QStringLiteral("unknown brand asset '%1' (known: %2)")
                                    .arg(name, knownAssets().join(QStringLiteral(", ")));
        throw UnknownAssetError(message.toStdString());
    }

    // With the default prefix, "logo-dark" gives ":/brand/logo-horizontal-dark.svg"; QFile::exists
    // understands ":/" resource paths.
    const QString resourcePath = roots().resourcePrefix + QString::fromLatin1(found->alias);
    if (QFile::exists(resourcePath))
        return resourcePath;

    // cleanPath removes the doubled slash when the folder already ends in '/'.
    const QString fallbackPath =
        QDir::cleanPath(roots().fallbackFolder + QLatin1Char('/') + QString::fromLatin1(found->fallback));
    if (QFileInfo::exists(fallbackPath))
        return fallbackPath;

    // A missing file does not throw: it logs and returns a null text, which callers treat as "draw
    // nothing".
    VLOG_WARNING(QStringLiteral("brand asset '%1' not found (tried %2 and %3)")
                     .arg(name, resourcePath, fallbackPath));
    return QString();
}

QString variant(const QString &base, const QString &theme)
{
    // Only the exact text "light" picks light, so "Light" or "" gives "logo-dark".
    return base + (theme == QLatin1String("light") ? QStringLiteral("-light") : QStringLiteral("-dark"));
}

QPixmap svgPixmap(const QString &name, int width, int height, const std::optional<QColor> &background,
                  qreal devicePixelRatio)
{
    const QString path = assetPath(name);
    // A zero or negative ratio is treated as 1.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Device pixels are the logical size times the ratio, e.g. 286 wide at 1.5 gives 429; a
    // negative size is clamped to 0, which makes a null pixmap.
    QPixmap pixmap(qMax(qRound(width * ratio), 0), qMax(qRound(height * ratio), 0));
    // Painting below is in logical pixels; the ratio maps them onto the device pixels.
    pixmap.setDevicePixelRatio(ratio);
    // The fill comes before the checks, so every early return below still yields a pixmap in the
    // background colour.
    pixmap.fill(background.value_or(QColor(Qt::transparent)));
    if (path.isEmpty() || pixmap.isNull())
        return pixmap;

    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        VLOG_WARNING(QStringLiteral("brand asset '%1' failed to parse as SVG").arg(name));
        return pixmap;
    }
    // The drawing's natural size comes from its viewBox, or from the renderer's default size when
    // there is none.
    const QSizeF own = renderer.viewBoxF().isEmpty() ? QSizeF(renderer.defaultSize())
                                                     : renderer.viewBoxF().size();
    if (own.isEmpty())
        return pixmap;
    // Fit inside the box and centre it: a 100x50 drawing in 200x200 gives scale min(2, 4) = 2,
    // fitted 200x100, target at (0, 50).
    const qreal scale = qMin(width / own.width(), height / own.height());
    const QSizeF fitted = own * scale;
    const QRectF target(QPointF((width - fitted.width()) / 2.0, (height - fitted.height()) / 2.0), fitted);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, target);
    return pixmap;
}

QPixmap logoPixmap(const QString &theme, int width, int height, const std::optional<QColor> &background,
                   qreal devicePixelRatio)
{
    return svgPixmap(variant(QStringLiteral("logo"), theme), width, height, background, devicePixelRatio);
}

QPixmap symbolPixmap(const QString &theme, int size, const std::optional<QColor> &background,
                     qreal devicePixelRatio)
{
    return svgPixmap(variant(QStringLiteral("symbol"), theme), size, size, background, devicePixelRatio);
}

QIcon appIcon()
{
    const QString path = assetPath(QStringLiteral("app-icon"));
    QIcon icon;
    if (path.isEmpty())
        return icon;
    const QImage image(path);
    if (image.isNull())
        return icon;
    for (int size : ICON_SIZES) {
        // KeepAspectRatio gives a non-square source a shorter side below `size`.
        icon.addPixmap(QPixmap::fromImage(
            image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    return icon;
}

QPixmap watermarkPixmap(const theme::Tokens &tokens, int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QLinearGradient wash(0, 0, 0, height);
    wash.setColorAt(0.0, QColor(tokens.value(QStringLiteral("SURFACE_RAISED"))));
    wash.setColorAt(1.0, QColor(tokens.value(QStringLiteral("CANVAS"))));
    painter.fillRect(QRect(0, 0, width, height), wash);

    // A faint oversized mark that bleeds off the bottom-left corner.
    const int ghost = int(1.7 * width);
    painter.setOpacity(0.07);
    // For width 200 the ghost is 340 square, drawn at (-95, 275), so it spills past both the left
    // edge and the bottom.
    painter.drawPixmap(int(-0.28 * ghost), int(height - 0.72 * ghost),
                       svgPixmap(QStringLiteral("symbol-dark"), ghost, ghost));

    painter.setOpacity(1.0);
    const int inset = 22;
    const int logoWidth = width - 2 * inset;
    // Keeps a width-to-height proportion of 126 to 48: width 200 gives logoWidth 156 and
    // logoHeight 59.
    const int logoHeight = int(logoWidth * 48.0 / 126.0);
    painter.drawPixmap(inset, 34, svgPixmap(QStringLiteral("logo-dark"), logoWidth, logoHeight));

    // A crisp one-pixel rule: without anti-aliasing it stays on its own pixel column.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(tokens.value(QStringLiteral("BORDER"))), 1));
    painter.drawLine(width - 1, 0, width - 1, height);
    // Ends painting before the pixmap is returned by value.
    painter.end();
    return pixmap;
}

// Saves the current roots before overwriting them, so nested scopes unwind in reverse order.
ScopedSearchRoots::ScopedSearchRoots(const QString &resourcePrefix, const QString &fallbackFolder)
    : previousPrefix_(roots().resourcePrefix), previousFallback_(roots().fallbackFolder)
{
    roots().resourcePrefix = resourcePrefix;
    roots().fallbackFolder = fallbackFolder;
}

ScopedSearchRoots::~ScopedSearchRoots()
{
    roots().resourcePrefix = previousPrefix_;
    roots().fallbackFolder = previousFallback_;
}

}  // namespace brandAssets
