/*
 * A modal dialog for setting the supervisor address and domain by hand, shown either because no
 * supervisor was found or because another one was. The constructor fills both fields from the
 * local configuration when the core is available, lays out the message, the fields and three
 * buttons, and starts in the missing state. setReason switches the message and whether the domain
 * row is shown. otherSupervisor reads the other supervisor's address from the last word of the
 * reason. "Use this setting" accepts; Cancel and a confirmed Ignore both reject, so callers tell
 * them apart by the rejected value in getValues.
 */
#include "wizard/vxSupervisorDialog.h"

#include "utils/brand/messageBoxes.h"
#include "vx/configOperations.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// setReason lower-cases the reason before comparing it with this value, so this value must stay
// lower case to ever match.
const QString MISSING = QStringLiteral("missing");

}  // namespace

VxSupervisorDialog::VxSupervisorDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("vxSupervisorDialog"));
    setWindowTitle(QStringLiteral("Manual Supervisor Discovery"));
    setModal(true);
    resize(400, 300);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("supervisorMessage"));
    message_->setWordWrap(true);

    // The fields start empty when the farm API's core is not available.
    QVariantMap local;
    // Any exception while reading the local configuration leaves the map empty, so both fields
    // start blank instead of the dialog failing to build.
    try {
        if (vx::available())
            local = vx::localconfig();
    } catch (const std::exception &) {
        local.clear();
    }
    const QString addressTip = QStringLiteral("IP Address or hostname of the active supervisor on your network.");
    const QString domainTip = QStringLiteral(
        "Vexa! domain name.  This is distinct and separate from the DNS domain name (e.g. example.com) or an "
        "ActiveDirectory domain name. If you are not sure what value to use, DO NOT CHANGE from the suggestion.");
    addressLabel_ = new QLabel(QStringLiteral("vx_supervisor"), this);
    addressLabel_->setObjectName(QStringLiteral("supervisorAddressLabel"));
    addressLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    address_ = new QLineEdit(local.value(QStringLiteral("vx_supervisor")).toString(), this);
    address_->setObjectName(QStringLiteral("vx_supervisor"));
    domainLabel_ = new QLabel(QStringLiteral("vx_domain"), this);
    domainLabel_->setObjectName(QStringLiteral("supervisorDomainLabel"));
    domainLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    domain_ = new QLineEdit(local.value(QStringLiteral("vx_domain")).toString(), this);
    domain_->setObjectName(QStringLiteral("vx_domain"));
    for (QWidget *widget : {static_cast<QWidget *>(addressLabel_), static_cast<QWidget *>(address_)})
        widget->setToolTip(addressTip);
    for (QWidget *widget : {static_cast<QWidget *>(domainLabel_), static_cast<QWidget *>(domain_)})
        widget->setToolTip(domainTip);

    auto *buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("supervisorButtons"));
    use_ = buttons->addButton(QStringLiteral("Use this setting"), QDialogButtonBox::AcceptRole);
    use_->setObjectName(QStringLiteral("useSupervisor"));
    ignore_ = buttons->addButton(QStringLiteral("Ignore"), QDialogButtonBox::RejectRole);
    ignore_->setObjectName(QStringLiteral("ignoreSupervisor"));
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::DestructiveRole);
    cancel_->setObjectName(QStringLiteral("cancelSupervisor"));
    // The buttons keep room for their whole texts whatever padding the theme gives them.
    for (QPushButton *button : {use_, ignore_, cancel_})
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 48);
    connect(use_, &QPushButton::clicked, this, &QDialog::accept);
    // Ignore does not close the dialog itself; ignoreClicked first asks for confirmation.
    connect(ignore_, &QPushButton::clicked, this, &VxSupervisorDialog::ignoreClicked);
    // Cancel and a confirmed Ignore both end in reject(), so rejected_ is what separates them:
    // false here, true only after the user confirms Ignore.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        rejected_ = false;
        reject();
    });

    // Row 0 is the message across both columns, rows 1 and 2 pair each label with its field, and
    // row 3 centres the buttons across both columns.
    auto *grid = new QGridLayout(this);
    grid->addWidget(message_, 0, 0, 1, 2);
    grid->addWidget(addressLabel_, 1, 0);
    grid->addWidget(address_, 1, 1);
    grid->addWidget(domainLabel_, 2, 0);
    grid->addWidget(domain_, 2, 1);
    grid->addWidget(buttons, 3, 0, 1, 2, Qt::AlignHCenter);
    // This must run after every widget above exists, because setReason sets the message text and
    // hides or shows the label and field rows.
    setReason(MISSING);
}

QString VxSupervisorDialog::otherSupervisor() const
{
    const QStringList words = reason_.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString last = words.isEmpty() ? QString() : words.last();
    return last == QLatin1String("duplicate") ? QString() : last;
}

void VxSupervisorDialog::setReason(const QString &reason)
{
    // Lower-casing makes the check case-insensitive ("MISSING" counts as missing), but it also
    // lower-cases any host name that otherSupervisor later returns.
    reason_ = reason.toLower();
    const bool missing = reason_ == MISSING;
    // Only the missing case hides the domain row, since there is no other supervisor whose domain
    // could clash. The address row is shown again in every case.
    domainLabel_->setVisible(!missing);
    domain_->setVisible(!missing);
    addressLabel_->setVisible(true);
    address_->setVisible(true);
    if (missing) {
        message_->setText(QStringLiteral(
            "No supervisor was found. There must be an installed and functioning supervisor on the network in order "
            "for this install to work correctly.The supervisor will not automatically be found if it is on a "
            "different subnet or a different vx_domain.  Below, you can explicitly set the IP address or hostname "
            "of your supervisor and 'Use this setting'.  If you choose to ignore this step, know that this machine "
            "will not work with the render farm until either it or the supervisor are configured properly."));
        return;
    }
    // When no address follows the reason, the message leaves out " at ..." and just says another
    // supervisor was found.
    const QString other = otherSupervisor();
    message_->setText(
        QStringLiteral("Another supervisor was found") + (other.isEmpty() ? QString() : QStringLiteral(" at ") + other)
        + QStringLiteral(". It is strongly recommended that you set a new vx_domain for this supervisor to avoid a "
                         "conflict between supervisors.  If two supervisors are running on the same network with the "
                         "same vx_domain setting, there is a chance your farm will stop working completely.  By "
                         "clicking 'Ignore', the install will continue and the vx_domain will be left unchanged - "
                         "very likely causing a conflict."));
}

void VxSupervisorDialog::ignoreClicked()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Ignore Supervisor Settings?"),
                    QStringLiteral("Ignore supervisor settings?"), QMessageBox::Yes | QMessageBox::No, this);
    const QString other = otherSupervisor();
    // The warning names the same case as setReason: no supervisor at all, or a second supervisor,
    // with its address when one is known.
    const QString why = reason_ == MISSING
                            ? QStringLiteral("No supervisor was found.  Until you install a working supervisor, Vexa! "
                                             "will not function on this computer.")
                            : QStringLiteral("You are installing a second supervisor on a network that already  has a "
                                             "running supervisor")
                                  + (other.isEmpty() ? QString() : QStringLiteral(" at ") + other)
                                  + QStringLiteral(".  This may cause a conflict unless you change the vx_domain of "
                                                   "at least one of the supervisors.");
    box.setInformativeText(QStringLiteral("If you skip this step, Vexa! may not function correctly. ") + why
                           + QStringLiteral("\n\nClick 'Yes' to confirm that you want to skip this step - only do so "
                                            "if you know what you are doing. Click 'No' if you want to try again."));
    // Only Yes closes the dialog; No leaves it open with the fields as they were, so the user can
    // try again.
    if (messageBoxes::exec(box) == QMessageBox::Yes) {
        rejected_ = true;
        reject();
    }
}

QVariantMap VxSupervisorDialog::getValues() const
{
    // The field texts are returned even after a rejection, so callers must check "rejected" before
    // applying vx_supervisor and vx_domain.
    return {{QStringLiteral("vx_supervisor"), address_->text()},
            {QStringLiteral("vx_domain"), domain_->text()},
            {QStringLiteral("rejected"), rejected_}};
}
