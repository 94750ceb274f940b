/*
 * Gives the page a fixed object name, the caller's title and a fixed note as its subtitle.
 */
#include "tests/support/placeholderPage.h"

PlaceholderPage::PlaceholderPage(const QString &title, QWidget *parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("placeholderPage"));
    setTitle(title);
    setSubTitle(QStringLiteral("This page is not part of this build yet."));
}
