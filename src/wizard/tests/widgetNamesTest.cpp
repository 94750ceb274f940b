// Every widget of the wizard's pages and dialogs has an objectName, so tests and accessibility
// tools can find it: the pages and dialogs as they are built, and the finished page once it has
// decided its rows. The pages that add rows for a manifest's components check those where their
// own tests fill them.
#include "tests/support/widgetNames.h"
#include "utils/base/platform.h"
#include "wizard/componentSelectionPage.h"
#include "wizard/downloadAndVerifyPage.h"
#include "wizard/finishedPage.h"
#include "wizard/installUninstallPage.h"
#include "wizard/introPage.h"
#include "wizard/licensePage.h"
#include "wizard/manifestSelectionPage.h"
#include "wizard/vxSupervisorDialog.h"
#include "wizard/workerModeDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Built {
    const char *name;
    std::function<QWidget *()> make;
};

void PrintTo(const Built &built, std::ostream *os) { *os << built.name; }

class EveryWidgetIsNamed : public ::testing::TestWithParam<Built> {};

TEST_P(EveryWidgetIsNamed, AsBuilt)
{
    platform::ScopedOverride onLinux(platform::Os::Linux);
    const std::unique_ptr<QWidget> widget(GetParam().make());
    EXPECT_EQ(testsupport::unnamedWidgets(widget.get()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    PagesAndDialogs, EveryWidgetIsNamed,
    ::testing::Values(Built{"intro_page", [] { return new IntroPage(QStringLiteral("5.0-0")); }},
                      Built{"license_page", [] { return new LicensePage; }},
                      Built{"manifest_selection_page", [] { return new ManifestSelectionPage; }},
                      Built{"component_selection_page", [] { return new ComponentSelectionPage; }},
                      Built{"download_and_verify_page", [] { return new DownloadAndVerifyPage; }},
                      Built{"install_uninstall_page", [] { return new InstallUninstallPage(Registration(), QString(), false, QString()); }},
                      Built{"finished_page", [] { return new FinishedPage; }},
                      Built{"worker_mode_dialog", [] { return new WorkerModeDialog; }},
                      Built{"supervisor_dialog", [] { return new VxSupervisorDialog; }}),
    [](const auto &info) { return std::string(info.param.name); });

// The rule itself: a widget the code made is reported with its path; the inside of a Qt control
// (here a scroll area's viewport and bars, and a button box's buttons) is not.
TEST(UnnamedWidgets, ReportsTheWidgetsTheCodeMadeWithTheirPath)
{
    QWidget root;
    root.setObjectName(QStringLiteral("root"));
    auto *box = new QWidget(&root);
    box->setObjectName(QStringLiteral("box"));
    new QLabel(box);
    auto *named = new QLabel(box);
    named->setObjectName(QStringLiteral("named"));
    auto *scroll = new QScrollArea(&root);
    scroll->setObjectName(QStringLiteral("scroll"));
    auto *content = new QWidget;
    scroll->setWidget(content);
    new QPushButton(content);
    EXPECT_EQ(testsupport::unnamedWidgets(&root),
              (QStringList{"root/box/QLabel", "root/scroll/QWidget", "root/scroll/QWidget/QPushButton"}));
    QWidget bare;
    EXPECT_EQ(testsupport::unnamedWidgets(&bare), QStringList{"QWidget"});
}

}  // namespace
