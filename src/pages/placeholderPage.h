// Stands in the wizard frame for a page that is not built yet: the page's title and a note, so the
// frame, its ids and the step side bar can be used and tested before the real page exists.
#pragma once

#include <QWizardPage>

class PlaceholderPage : public QWizardPage {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString &title, QWidget *parent = nullptr);
};
