// Stands in the wizard frame for a page a test leaves out: the page's title and a note, so a page
// under test can go on to the next id without the real page and its work behind it.
#pragma once

#include <QWizardPage>

class PlaceholderPage : public QWizardPage {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString &title, QWidget *parent = nullptr);
};
