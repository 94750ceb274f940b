// Brand artwork from the resource bundle: logical asset names resolved to paths (with a folder of
// source files as fallback), SVGs rendered at whatever pixel size the interface asks for, the window
// icon, and a painted brand panel picture.
//
// The bundle (src/resources/resources.qrc) also carries the status icons (":/green_check-16x16.png",
// ":/warning-16x16.png", ":/warning-32x32.png", ":/important-16x16.png", ":/delete-16x16.png"), the
// throbber (":/working.gif" and its stills ":/working-0.png" .. ":/working-30.png") and the licence
// text (":/vexa_license.html"). Code that opens those paths directly calls ensureResources() first.
#pragma once

#include "utils/brand/theme.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace brandAssets {

// A logical name that the asset table lacks.
class UnknownAssetError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Registers the compiled resource bundle (idempotent; also done when this module is loaded).
void ensureResources();

// The logical names, sorted: app-icon, logo-dark, logo-light, symbol-dark, symbol-light.
QStringList knownAssets();

// The folder of source files used when the bundle lacks a brand file: "Resources" beside the
// program's top source folder.
QString sourceFallbackFolder();

// A path the toolkit can open, or an empty (null) text when neither the bundle nor the fallback
// folder has the file. Throws UnknownAssetError for a name the table lacks.
QString assetPath(const QString &name);

// "logo" / "symbol" + "-light" for the theme "light", "-dark" for any other theme.
QString variant(const QString &base, const QString &theme);

// The named SVG rendered into a pixmap of exactly width by height logical pixels, kept in
// proportion and centred, on `background` (transparent when none). A missing or broken file leaves
// the pixmap blank. The pixmap holds width x height times devicePixelRatio device pixels and
// carries that ratio, so it is drawn sharp on a high-density screen (pass the widget's
// devicePixelRatioF()).
QPixmap svgPixmap(const QString &name, int width, int height,
                  const std::optional<QColor> &background = std::nullopt, qreal devicePixelRatio = 1.0);

QPixmap logoPixmap(const QString &theme = QStringLiteral("dark"), int width = 286, int height = 109,
                   const std::optional<QColor> &background = std::nullopt, qreal devicePixelRatio = 1.0);
QPixmap symbolPixmap(const QString &theme = QStringLiteral("dark"), int size = 48,
                     const std::optional<QColor> &background = std::nullopt, qreal devicePixelRatio = 1.0);

// The window icon at 16, 24, 32, 48, 64, 128 and 256 pixels; empty when the image is missing.
QIcon appIcon();

// A brand panel picture for wizard styles that show a watermark: gradient, ghost symbol, logo and
// an edge rule, in the colours of `tokens`.
QPixmap watermarkPixmap(const theme::Tokens &tokens, int width = 200, int height = 520);

// Tests: point the lookup at another resource prefix and fallback folder while the object lives.
class ScopedSearchRoots {
public:
    ScopedSearchRoots(const QString &resourcePrefix, const QString &fallbackFolder);
    ~ScopedSearchRoots();
    ScopedSearchRoots(const ScopedSearchRoots &) = delete;
    ScopedSearchRoots &operator=(const ScopedSearchRoots &) = delete;

private:
    QString previousPrefix_;
    QString previousFallback_;
};

}  // namespace brandAssets
