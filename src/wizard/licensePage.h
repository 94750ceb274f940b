// LicensePage: the end-user licence agreement from the resource bundle, with "I agree" and
// "I do not agree". Next goes on only after agreeing; declining and then cancelling the box ends
// the installer with status 1 (nothing has been installed or written by then).
#pragma once

#include <QWizardPage>

class QRadioButton;
class QTextBrowser;

class LicensePage : public QWizardPage {
    Q_OBJECT
public:
    explicit LicensePage(QWidget *parent = nullptr);

    bool validatePage() override;

    QTextBrowser *agreement() const { return agreement_; }
    QRadioButton *agreeButton() const { return agree_; }
    QRadioButton *declineButton() const { return decline_; }

private:
    QTextBrowser *agreement_ = nullptr;
    QRadioButton *agree_ = nullptr;
    QRadioButton *decline_ = nullptr;
};
