// The wizard's branded chrome: WizardBranding styles any QWizard (theme sheet, window icon, header
// mark, theme toggle button) and installs BrandSideBar, the painted panel down the left edge with
// the logo, "Installer", the list of steps marked done / active / pending, and the version.
#pragma once

#include "utils/brand/theme.h"

#include <QLabel>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWizard>

namespace brandWidgets {

// Wizard page id and label of each step, in display order.
using Steps = QList<QPair<int, QString>>;
extern const Steps DEFAULT_STEPS;

inline const QString STEP_DONE = QStringLiteral("done");
inline const QString STEP_ACTIVE = QStringLiteral("active");
inline const QString STEP_PENDING = QStringLiteral("pending");

// One row of the step list; its look depends only on its state and the token table.
class StepLabel : public QLabel {
    Q_OBJECT
public:
    StepLabel(const QString &text, const theme::Tokens &tokens, QWidget *parent = nullptr);

    void setTokens(const theme::Tokens &tokens);  // re-colours, keeping the state
    void setState(const QString &state);
    QString state() const { return state_; }
    const theme::Tokens &tokens() const { return tokens_; }

private:
    theme::Tokens tokens_;
    QString state_ = STEP_PENDING;
};

class BrandSideBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 214;

    explicit BrandSideBar(QWizard *wizard = nullptr, const QString &version = QString(),
                          const QString &theme = QStringLiteral("dark"), const Steps &steps = DEFAULT_STEPS,
                          QWidget *parent = nullptr);

    void setTheme(const QString &theme);  // restyles in place
    void applyPalette();                  // pushes the tokens into the labels

    QString theme() const { return theme_; }
    const theme::Tokens &tokens() const { return tokens_; }
    QList<int> pageIds() const { return pageIds_; }
    StepLabel *step(int pageId) const { return steps_.value(pageId); }
    QLabel *logoLabel() const { return logoLabel_; }
    QSize logoSize() const { return logoSize_; }
    QLabel *suffixLabel() const { return suffixLabel_; }
    QLabel *versionLabel() const { return versionLabel_; }  // null without a version

public Q_SLOTS:
    void setCurrentPage(int pageId);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void renderArtwork();

    theme::Tokens tokens_;
    QString theme_;
    QPointer<QWizard> wizard_;
    QList<int> pageIds_;
    QMap<int, StepLabel *> steps_;
    QLabel *logoLabel_ = nullptr;
    QSize logoSize_;
    QLabel *suffixLabel_ = nullptr;
    QLabel *versionLabel_ = nullptr;
    QPixmap ghost_;  // the faint oversized symbol, rendered once per theme
};

// Gives a wizard the installer's look. A child of the wizard; lives as long as it.
class WizardBranding : public QObject {
    Q_OBJECT
public:
    explicit WizardBranding(QWizard *wizard, const QString &version = QString(),
                            const QString &theme = theme::DEFAULT_THEME);

    // The text of the toggle button while `theme` is active: it names the other theme.
    static QString toggleText(const QString &theme);

    QWizard *wizard() const { return wizard_; }
    QString theme() const { return theme_; }  // empty until the first setTheme
    BrandSideBar *sideBar() const { return sideBar_; }
    // The label of the wizard's own header that shows the current page's subtitle, wrapped; null
    // when the page has none or the header is not shown.
    QLabel *subtitleLabel() const;

public Q_SLOTS:
    void setTheme(const QString &theme);
    void toggleTheme();
    void onCustomButton(int which);
    // Gives the wizard's header the height its page subtitle needs at the header's width.
    void fitHeaderToSubtitle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWizard *wizard_;
    QPointer<QWidget> header_;  // the wizard's own header, watched once found
    QString theme_;
    BrandSideBar *sideBar_ = nullptr;
};

}  // namespace brandWidgets
