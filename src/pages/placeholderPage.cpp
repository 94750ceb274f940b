/*
 * Builds a wizard page showing only its given title and a fixed note, under the object name
 * "placeholderPage".
 */
#include "pages/placeholderPage.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString &title, QWidget *parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("placeholderPage"));
    setTitle(title);
    auto *layout = new QVBoxLayout(this);
    auto *note = new QLabel(QStringLiteral("This page is not part of this build yet."), this);
    note->setObjectName(QStringLiteral("muted"));
    layout->addWidget(note);
    // The stretch takes the spare height, so the note stays at the top of the page.
    layout->addStretch(1);
}
