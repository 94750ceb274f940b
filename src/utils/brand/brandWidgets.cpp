#include "utils/brand/brandWidgets.h"

#include "utils/brand/brandAssets.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

namespace brandWidgets {

const Steps DEFAULT_STEPS{
    {10, QStringLiteral("Welcome")},  {30, QStringLiteral("License")},  {40, QStringLiteral("Version")},
    {50, QStringLiteral("Components")}, {60, QStringLiteral("Download")}, {70, QStringLiteral("Install")},
    {80, QStringLiteral("Finished")},
};

namespace {

QString colour(const theme::Tokens &tokens, const char *token)
{
    return tokens.value(QString::fromLatin1(token));
}

// The palette under the style sheet, for what the sheet does not reach: the wizard's own header
// rules (drawn in Mid and Base) and item views that pages may use.
QPalette paletteFor(const theme::Tokens &tokens)
{
    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, const char *token) {
        palette.setColor(role, QColor(colour(tokens, token)));
    };
    set(QPalette::Window, "CANVAS");
    set(QPalette::WindowText, "TEXT");
    set(QPalette::Base, "FIELD");
    set(QPalette::AlternateBase, "SURFACE_ALT");
    set(QPalette::Text, "TEXT");
    set(QPalette::Button, "SURFACE_ALT");
    set(QPalette::ButtonText, "TEXT");
    set(QPalette::Mid, "BORDER");
    set(QPalette::Highlight, "ACCENT");
    set(QPalette::HighlightedText, "ON_ACCENT");
    set(QPalette::ToolTipBase, "SURFACE_ALT");
    set(QPalette::ToolTipText, "TEXT");
    set(QPalette::PlaceholderText, "TEXT_DISABLED");
    set(QPalette::Link, "ACCENT_BRIGHT");
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(colour(tokens, "TEXT_DISABLED")));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(colour(tokens, "TEXT_DISABLED")));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(colour(tokens, "TEXT_DISABLED")));
    return palette;
}

}  // namespace

// --- StepLabel

StepLabel::StepLabel(const QString &text, const theme::Tokens &tokens, QWidget *parent)
    : QLabel(text, parent), tokens_(tokens)
{
    setObjectName(QStringLiteral("step_") + text);
    setContentsMargins(0, 0, 0, 0);
    setState(STEP_PENDING);
}

void StepLabel::setTokens(const theme::Tokens &tokens)
{
    tokens_ = tokens;
    setState(state_);
}

void StepLabel::setState(const QString &state)
{
    state_ = state;
    const char *text = "TEXT_DISABLED";
    int weight = 500;
    const char *bullet = "BORDER";
    if (state == STEP_ACTIVE) {
        text = "TEXT";
        weight = 700;
        bullet = "ACCENT_BRIGHT";
    } else if (state == STEP_DONE) {
        text = "TEXT_MUTED";
        weight = 600;
        bullet = "SUCCESS";
    }
    setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: %2; font-size: 12px; "
                                 "padding: 5px 0px 5px 14px; border-left: 3px solid %3; "
                                 "background: transparent; }")
                      .arg(colour(tokens_, text))
                      .arg(weight)
                      .arg(colour(tokens_, bullet)));
}

// --- BrandSideBar

BrandSideBar::BrandSideBar(QWizard *wizard, const QString &version, const QString &theme,
                           const Steps &steps, QWidget *parent)
    : QWidget(parent), tokens_(theme::tokens(theme)), theme_(theme), wizard_(wizard)
{
    setObjectName(QStringLiteral("brandSideBar"));
    setFixedWidth(WIDTH);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 30, 18, 22);
    layout->setSpacing(0);

    logoSize_ = QSize(WIDTH - 40, int((WIDTH - 40) * 48.0 / 126.0));
    logoLabel_ = new QLabel(this);
    logoLabel_->setObjectName(QStringLiteral("brandLogo"));
    logoLabel_->setFixedHeight(logoSize_.height());
    layout->addWidget(logoLabel_);

    suffixLabel_ = new QLabel(QStringLiteral("Installer"), this);
    suffixLabel_->setObjectName(QStringLiteral("brandSuffix"));
    layout->addWidget(suffixLabel_);
    layout->addSpacing(28);

    for (const auto &step : steps) {
        if (wizard && !wizard->page(step.first))
            continue;
        auto *row = new StepLabel(step.second, tokens_, this);
        steps_.insert(step.first, row);
        pageIds_ << step.first;
        layout->addWidget(row);
    }

    layout->addStretch(1);
    if (!version.isEmpty()) {
        layout->addSpacing(12);  // keeps the version clear of the last step in a short window
        versionLabel_ = new QLabel(QStringLiteral("Version %1").arg(version), this);
        versionLabel_->setObjectName(QStringLiteral("brandVersion"));
        layout->addWidget(versionLabel_);
    }

    renderArtwork();
    applyPalette();
    // The wizard does not grow its own minimum for a side widget: hold ours, so in a short window
    // the panel is cut at the bottom instead of its rows being squeezed over one another.
    setMinimumHeight(layout->minimumSize().height());
    if (wizard) {
        connect(wizard, &QWizard::currentIdChanged, this, &BrandSideBar::setCurrentPage);
        setCurrentPage(wizard->currentId());
    }
}

void BrandSideBar::renderArtwork()
{
    const qreal ratio = devicePixelRatioF();
    logoLabel_->setPixmap(
        brandAssets::logoPixmap(theme_, logoSize_.width(), logoSize_.height(), std::nullopt, ratio));
    const int ghostSize = int(WIDTH * 2.4);
    ghost_ = brandAssets::symbolPixmap(theme_, ghostSize, std::nullopt, ratio);
}

void BrandSideBar::setTheme(const QString &theme)
{
    theme_ = theme;
    tokens_ = theme::tokens(theme);
    renderArtwork();
    applyPalette();
    update();
}

void BrandSideBar::applyPalette()
{
    // The labels' own sheets win over the wizard-wide rule for "brandSuffix".
    suffixLabel_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 14px; padding-left: 2px; background: transparent; }")
            .arg(colour(tokens_, "TEXT_MUTED")));
    if (versionLabel_) {
        versionLabel_->setStyleSheet(
            QStringLiteral("QLabel { color: %1; font-size: 11px; background: transparent; }")
                .arg(colour(tokens_, "TEXT_DISABLED")));
    }
    for (StepLabel *row : qAsConst(steps_))
        row->setTokens(tokens_);
}

void BrandSideBar::setCurrentPage(int pageId)
{
    const int current = pageIds_.indexOf(pageId);
    if (current < 0)
        return;
    for (int i = 0; i < pageIds_.size(); ++i) {
        steps_.value(pageIds_.at(i))->setState(i < current ? STEP_DONE
                                               : i == current ? STEP_ACTIVE
                                                              : STEP_PENDING);
    }
}

void BrandSideBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient wash(0, 0, 0, height());
    wash.setColorAt(0.0, QColor(colour(tokens_, "SURFACE_RAISED")));
    wash.setColorAt(1.0, QColor(colour(tokens_, "CANVAS")));
    painter.fillRect(rect(), wash);

    // A very faint oversized mark bleeding off the bottom-left corner.
    const int ghostSize = int(WIDTH * 2.4);
    painter.setOpacity(0.045);
    painter.drawPixmap(int(-0.42 * ghostSize), int(height() - 0.52 * ghostSize), ghost_);

    // The rule between the panel and the page.
    painter.setOpacity(1.0);
    painter.setPen(QPen(QColor(colour(tokens_, "BORDER")), 1));
    painter.drawLine(width() - 1, 0, width() - 1, height());
}

// --- WizardBranding

WizardBranding::WizardBranding(QWizard *wizard, const QString &version, const QString &theme)
    : QObject(wizard), wizard_(wizard)
{
    wizard->setWizardStyle(QWizard::ModernStyle);
    wizard->setWindowIcon(brandAssets::appIcon());

    sideBar_ = new BrandSideBar(wizard, version, theme);
    wizard->setSideWidget(sideBar_);

    wizard->setOption(QWizard::HaveCustomButton1, true);
    connect(wizard, &QWizard::customButtonClicked, this, &WizardBranding::onCustomButton);
    // After the page change has set up the new header.
    connect(wizard, &QWizard::currentIdChanged, this,
            [this] { QTimer::singleShot(0, this, &WizardBranding::fitHeaderToSubtitle); });

    setTheme(theme);
}

// QWizard gives its header a fixed height measured for the subtitle at a narrow width of its own,
// so in a wide window a long subtitle keeps only its first lines. The header is grown to what the
// subtitle needs at the width it really has, again whenever the header is laid out anew (a page
// change, a new subtitle, a resize).
void WizardBranding::fitHeaderToSubtitle()
{
    QLabel *label = subtitleLabel();
    if (!label)
        return;
    QWidget *header = label->parentWidget();
    if (header != header_) {
        header_ = header;
        header_->installEventFilter(this);
    }
    const int missing = label->heightForWidth(label->width()) - label->height();
    if (missing > 0) {
        label->setMinimumHeight(label->height() + missing);
        header->setFixedHeight(header->height() + missing);
    }
}

QLabel *WizardBranding::subtitleLabel() const
{
    const QWizardPage *page = wizard_->currentPage();
    if (!page || page->subTitle().isEmpty())
        return nullptr;
    for (QLabel *label : wizard_->findChildren<QLabel *>()) {
        if (label->text() == page->subTitle() && label->wordWrap() && label->isVisible())
            return label;
    }
    return nullptr;
}

bool WizardBranding::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == header_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        QTimer::singleShot(0, this, &WizardBranding::fitHeaderToSubtitle);
    return QObject::eventFilter(watched, event);
}

QString WizardBranding::toggleText(const QString &theme)
{
    return theme == QLatin1String("light") ? QStringLiteral("Dark mode") : QStringLiteral("Light mode");
}

void WizardBranding::setTheme(const QString &theme)
{
    theme_ = theme == QLatin1String("light") ? QStringLiteral("light") : QStringLiteral("dark");
    // The sheet does not reach the wizard's own header rules, nor boxes and file dialogs opened
    // without a parent: those follow the palette, so the whole application gets the theme's.
    // The palette goes on after the sheet: replacing a sheet gives the widget back the palette it
    // had when the old sheet came (Qt 6), which would undo a palette set before.
    const QPalette palette = paletteFor(theme::tokens(theme_));
    QApplication::setPalette(palette);
    wizard_->setStyleSheet(theme::styleSheet(theme_));
    wizard_->setPalette(palette);
    wizard_->setPixmap(QWizard::LogoPixmap,
                       brandAssets::symbolPixmap(theme_, 40, std::nullopt, wizard_->devicePixelRatioF()));
    sideBar_->setTheme(theme_);
    wizard_->setButtonText(QWizard::CustomButton1, toggleText(theme_));
}

void WizardBranding::toggleTheme()
{
    setTheme(theme_ == QLatin1String("dark") ? QStringLiteral("light") : QStringLiteral("dark"));
}

void WizardBranding::onCustomButton(int which)
{
    if (which == QWizard::CustomButton1)
        toggleTheme();
}

}  // namespace brandWidgets
