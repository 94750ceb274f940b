/*
 * Checks the text report printed after the actions. set replaces a component's value but keeps the
 * place it first took, and format draws a title box above two columns, each right-aligned with two
 * spaces of padding. cutDownVersion trims an installed version before it is compared.
 */
#include "stages/installReport.h"

#include <gtest/gtest.h>

namespace {

TEST(InstallReport, BoxCentresTheTitleAndAlignsBothColumns)
{
    installReport::Entries entries;
    installReport::set(entries, QStringLiteral("vexa-worker"), QStringLiteral("7.4-2"));
    installReport::set(entries, QStringLiteral("vexa-core"), QStringLiteral("Uninstalled"));
    installReport::set(entries, QStringLiteral("vexa-worker"), QStringLiteral("7.5-1"));  // keeps its place
    // Each column is its longest cell plus four wide (11 + 4 = 15). The 19-character title is
    // centred in 15 + 1 + 15 = 31, with six spaces on each side.
    EXPECT_EQ(installReport::format(installReport::title(QStringLiteral("u")), entries),
              QStringLiteral("+-------------------------------+\n"
                             "|      Vexa Upgrade Report      |\n"
                             "+---------------+---------------+\n"
                             "|  vexa-worker  |        7.5-1  |\n"
                             "|    vexa-core  |  Uninstalled  |\n"
                             "+---------------+---------------+\n"));
}

TEST(InstallReport, EmptyReportHasOnlyTitleAndSeparators)
{
    EXPECT_EQ(installReport::format(installReport::title(QStringLiteral("c")), {}),
              QStringLiteral("+-------------------------+\n"
                             "| Vexa Installation Report|\n"
                             "+-----+-----+\n"
                             "+-----+-----+\n"));
}

TEST(InstallReport, InstalledVersionsAreCutDownBeforeComparing)
{
    // Each pair is an input and its expected result: a build number is cut to two digits, trailing
    // text after the version is dropped, and text without that shape passes unchanged.
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("7.5-1"), QStringLiteral("7.5-1")},
        {QStringLiteral("6.9-2a"), QStringLiteral("6.9-2a")},
        {QStringLiteral("7.5.1"), QStringLiteral("7.5.1")},
        {QStringLiteral("7.5-123"), QStringLiteral("7.5-12")},
        {QStringLiteral("5.5-0 (build 3)"), QStringLiteral("5.5-0")},
        {QStringLiteral("latest"), QStringLiteral("latest")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(installReport::cutDownVersion(c.first), c.second) << c.first.toStdString();
}

}  // namespace
