/*
 * Modal dialog that asks how the worker runs. Its combo box carries item data ("desktop" or
 * "service") apart from the visible text, and getValues reports that data. An explanation with a
 * documentation link starts hidden; the Show Details button flips it through toggleDetails, which
 * also resizes the window. OK and Cancel close the dialog through accept and reject and are laid
 * out in the platform's own order.
 */
#include "wizard/workerModeDialog.h"

#include "utils/base/platform.h"
#include "utils/core/settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

WorkerModeDialog::WorkerModeDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("workerModeDialog"));
    setWindowTitle(QStringLiteral("Worker Mode"));
    setModal(true);
    // The first size, with the details hidden; toggleDetails later switches between a taller size
    // with the details shown and a short one without them.
    resize(420, 150);

    auto *prompt = new QLabel(QStringLiteral("Select worker mode:"), this);
    prompt->setObjectName(QStringLiteral("workerModePrompt"));
    QFont font = prompt->font();
    font.setBold(true);
    font.setPixelSize(14);
    prompt->setFont(font);
    prompt->setAlignment(Qt::AlignCenter);

    modes_ = new QComboBox(this);
    modes_->setObjectName(QStringLiteral("workerMode"));
    // The second argument is the item data that getValues reports, so relabelling an entry leaves
    // the reported mode unchanged.
    modes_->addItem(QStringLiteral("Desktop User (Current User)"), QStringLiteral("desktop"));
    modes_->addItem(QStringLiteral("Service"), QStringLiteral("service"));
    // Desktop user is the preselected mode, so accepting at once reports "desktop".
    modes_->setCurrentIndex(0);

    auto *detailsButton = new QPushButton(QStringLiteral("Show Details..."), this);
    detailsButton->setObjectName(QStringLiteral("showDetails"));
    // Not an auto-default button, so pressing Enter while it has focus still accepts through OK
    // instead of toggling the details.
    detailsButton->setAutoDefault(false);
    connect(detailsButton, &QPushButton::clicked, this, &WorkerModeDialog::toggleDetails);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    // The default button, so Enter anywhere in the dialog accepts.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(detailsButton);
    buttons->addStretch(1);
    // Each system's own order of the two buttons.
    if (platform::current() == platform::Os::MacOS) {
        buttons->addWidget(cancel);
        buttons->addWidget(ok);
    } else {
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
    }

    // The address comes from settings for this page path and is HTML-escaped before going into
    // both the href and the link text, so characters such as & stay literal in the markup.
    const QString link = settings::documentationPage(QStringLiteral("/display/VEXA/Service+Mode+vs.+Desktop+User+Mode"));
    details_ = new QTextBrowser(this);
    details_->setObjectName(QStringLiteral("workerModeDetails"));
    // A clicked link opens in the system browser instead of replacing the explanation inside the
    // text browser.
    details_->setOpenExternalLinks(true);
    details_->setHtml(
        QStringLiteral("<p>A Vexa! worker can run either as a service or a user-level process.</p>"
                       "<p>Running as a service will allow the worker to start immediately as soon as the machine "
                       "boots. It will run in the background behind any user who logs in or out, without effecting "
                       "the worker's operation. Being that the service user never actually initiates the login "
                       "process, running as a service can make managing permissions for the service user somewhat "
                       "challenging, especially in a windows environment.</p>"
                       "<p>Running as the logged in, or 'Desktop,' user means that the Vexa! worker operates in user "
                       "space - inheriting all of the permissions and attributes of the user under which the worker "
                       "runs.  While file permissions are easier to manage, one must ensure that a user is logged in "
                       "for the worker to function.  Some applications (like After Effects on OS X or any "
                       "application that needs to use the GPU) require to be run in user space and would then "
                       "require Vexa! to be run in Desktop User mode.</p>"
                       "<p>For more information, see a page on our documentation site: <a href=\"%1\">%1</a></p>")
            .arg(link.toHtmlEscaped()));
    // Hidden until toggleDetails shows it; this visibility is the only state toggleDetails tests.
    details_->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(modes_, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->addWidget(details_);
    // The trailing stretch keeps the widgets at the top when the window is made taller.
    layout->addStretch(1);
}

void WorkerModeDialog::toggleDetails()
{
    // The browser's own visibility serves as the toggle state, so no separate flag can fall out of
    // step with what is shown.
    if (details_->isHidden()) {
        details_->show();
        resize(420, 380);
    } else {
        details_->hide();
        resize(420, 100);
    }
}

QVariantMap WorkerModeDialog::getValues() const
{
    // Reports the item data of the current entry, "desktop" or "service", not the label the user
    // sees.
    return {{QStringLiteral("mode"), modes_->currentData().toString()}};
}
