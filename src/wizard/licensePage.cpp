#include "wizard/licensePage.h"

#include "utils/brand/brandAssets.h"
#include "utils/brand/messageBoxes.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QRadioButton>
#include <QTextBrowser>
#include <QThread>
#include <QVBoxLayout>
#include <cstdlib>

namespace {

QString agreementText()
{
    brandAssets::ensureResources();
    QFile file(QStringLiteral(":/vexa_license.html"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace

LicensePage::LicensePage(QWidget *parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("licensePage"));
    setTitle(QStringLiteral("License Agreement"));

    agreement_ = new QTextBrowser(this);
    agreement_->setObjectName(QStringLiteral("licenseText"));
    agreement_->setReadOnly(true);
    agreement_->setOpenLinks(false);  // the agreement is read here, not browsed away from
    agreement_->setHtml(agreementText());

    agree_ = new QRadioButton(QStringLiteral("I agree"), this);
    agree_->setObjectName(QStringLiteral("licenseAgree"));
    decline_ = new QRadioButton(QStringLiteral("I do not agree"), this);
    decline_->setObjectName(QStringLiteral("licenseDecline"));
    decline_->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(agreement_, 1);
    layout->addWidget(agree_);
    layout->addWidget(decline_);
}

bool LicensePage::validatePage()
{
    if (agree_->isChecked())
        return true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("License Agreement Problem"));
    box.setText(QStringLiteral("License Agreement"));
    box.setInformativeText(QStringLiteral("You did not agree to the terms of the license You must click 'OK' to "
                                          "go back and accept the terms of the license or cancel the installation."));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    if (messageBoxes::exec(box) == QMessageBox::Ok)
        return false;
    // Nothing has been installed or written yet, so the program ends here. In the running wizard
    // the event loop returns the status, so the window and its background searches are torn down
    // in order; outside an event loop the process ends at once.
    if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0) {
        hide();
        QCoreApplication::exit(1);
        return false;
    }
    std::exit(1);
}
