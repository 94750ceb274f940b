// The two dialogs of the component page on their own: the worker-mode dialog's choices, details and
// button order, and the supervisor dialog's rows, messages and ways out.
#include "utils/base/platform.h"
#include "utils/brand/messageBoxes.h"
#include "wizard/vxSupervisorDialog.h"
#include "wizard/workerModeDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {

// The texts of the OK and Cancel buttons in the order they are laid out.
QStringList okCancelOrder(const WorkerModeDialog &dialog)
{
    // The buttons are looked up by their object names "ok" and "cancel", so the dialog has to give
    // its buttons exactly those names for this helper to find them.
    const QPushButton *ok = dialog.findChild<QPushButton *>(QStringLiteral("ok"));
    const QPushButton *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancel"));
    // Order is judged by horizontal position alone: with OK at x 200 and Cancel at x 300 the
    // result is {"OK", "Cancel"}, and swapping the positions gives {"Cancel", "OK"}.
    return ok->x() < cancel->x() ? QStringList{"OK", "Cancel"} : QStringList{"Cancel", "OK"};
}

TEST(WorkerModeDialog, ModesDetailsAndButtonOrder)
{
    // Each platform is paired with the button order expected on it: OK first on Windows, Cancel
    // first on macOS.
    for (const auto &[os, order] : {std::pair{platform::Os::Windows, QStringList{"OK", "Cancel"}},
                                    std::pair{platform::Os::MacOS, QStringList{"Cancel", "OK"}}}) {
        // The override lives only for one pass of the loop, so each dialog is built while its own
        // platform is in force.
        platform::ScopedOverride override(os);
        WorkerModeDialog dialog;
        dialog.show();
        // Sizes and button positions are only settled once the window is exposed, so every check
        // below waits for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.windowTitle(), "Worker Mode");
        EXPECT_EQ(dialog.size(), QSize(420, 150));
        EXPECT_EQ(okCancelOrder(dialog), order);
        // The list starts on its first entry with the value "desktop"; at index 1 the shown text
        // is "Service" while getValues gives lower-case "service".
        EXPECT_EQ(dialog.getValues().value("mode").toString(), "desktop");
        dialog.modeList()->setCurrentIndex(1);
        EXPECT_EQ(dialog.modeList()->currentText(), "Service");
        EXPECT_EQ(dialog.getValues().value("mode").toString(), "service");

        // Details start hidden; showing them grows the dialog from 420x150 to 420x380. After
        // hiding them again only the width is pinned.
        EXPECT_TRUE(dialog.details()->isHidden());
        dialog.toggleDetails();
        EXPECT_FALSE(dialog.details()->isHidden());
        EXPECT_EQ(dialog.size(), QSize(420, 380));
        // The details text carries a link that is opened outside the dialog rather than inside the
        // text browser.
        EXPECT_TRUE(dialog.details()->toHtml().contains("/display/VEXA/Service+Mode+vs.+Desktop+User+Mode"));
        EXPECT_TRUE(dialog.details()->openExternalLinks());
        dialog.toggleDetails();
        EXPECT_TRUE(dialog.details()->isHidden());
        EXPECT_EQ(dialog.size().width(), 420);
    }
}

// Uppercase "DUPLICATE" and lowercase "duplicate" both give the duplicate message, and a word
// after the keyword is put into the message as the host.
TEST(VxSupervisorDialog, ReasonsShapeTheRowsAndTheMessage)
{
    VxSupervisorDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Manual Supervisor Discovery");
    EXPECT_TRUE(dialog.domainField()->isHidden());
    EXPECT_TRUE(dialog.message()->text().startsWith("No supervisor was found."));
    EXPECT_EQ(dialog.addressField()->toolTip(), "IP Address or hostname of the active supervisor on your network.");

    dialog.setReason(QStringLiteral("DUPLICATE"));
    EXPECT_FALSE(dialog.domainField()->isHidden());
    EXPECT_TRUE(dialog.message()->text().startsWith("Another supervisor was found. It is strongly"));
    dialog.setReason(QStringLiteral("duplicate render-super"));
    EXPECT_TRUE(dialog.message()->text().startsWith("Another supervisor was found at render-super. It is"));
    EXPECT_TRUE(dialog.domainField()->toolTip().startsWith("Vexa! domain name.  This is distinct"));
}

TEST(VxSupervisorDialog, EscapeAndCancelAreNotAnIgnore)
{
    // Any message box without a scripted answer records a test failure with its reason, so an
    // unexpected prompt cannot go unnoticed.
    messageBoxes::Script script([](const QString &why) { ADD_FAILURE() << why.toStdString(); });
    VxSupervisorDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Escape rejects the dialog but leaves "rejected" false; only the Ignore path sets it.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.getValues().value("rejected").toBool());

    // The dialog is shown again because Escape closed it.
    dialog.show();
    dialog.cancelButton()->click();
    EXPECT_FALSE(dialog.getValues().value("rejected").toBool());

    // The answer is queued before Ignore is clicked, so the confirmation box gets Yes. Exactly one
    // box must appear, and its text names the host taken from the reason.
    script.answer("Ignore Supervisor Settings?", QMessageBox::Yes);
    dialog.setReason(QStringLiteral("duplicate render-super"));
    dialog.show();
    dialog.ignoreButton()->click();
    EXPECT_TRUE(dialog.getValues().value("rejected").toBool());
    ASSERT_EQ(script.shown().size(), 1);
    EXPECT_TRUE(script.shown().at(0).informativeText.contains(
        "You are installing a second supervisor on a network that already  has a running supervisor at render-super."));
    EXPECT_TRUE(script.shown().at(0).informativeText.endsWith("Click 'No' if you want to try again."));
}

}  // namespace
