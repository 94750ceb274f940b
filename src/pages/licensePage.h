// LicensePage: the end-user licence agreement from the resource bundle, with "I agree" and
// "I do not agree". Next goes on only after agreeing; declining and then cancelling the box ends
// the installer with status 1 (nothing has been installed or written by then).
#pragma once

#include <QWizardPage>
#include <functional>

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

    // How the page ends the program when the user declines and cancels; std::exit by default.
    // Tests that drive the whole wizard in-process record the status instead.
    using ExitFunction = std::function<void(int status)>;
    static void setExitFunction(ExitFunction exit);

private:
    QTextBrowser *agreement_ = nullptr;
    QRadioButton *agree_ = nullptr;
    QRadioButton *decline_ = nullptr;
};
