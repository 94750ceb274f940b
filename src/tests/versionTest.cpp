// The installer's version: the project's version as the build defines it, written the way the
// parser's --version, the wizard's title and the reports show it.
#include "utils/core/vexaInstallerVersion.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

TEST(Version, IsTheProjectsVersion)
{
    // VEXA_PROJECT_VERSION is the version text of project() in CMakeLists.txt, e.g. "5.0.0".
    const QStringList parts = QStringLiteral(VEXA_PROJECT_VERSION).split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), int(vexaInstallerVersion::VERSION.size())) << VEXA_PROJECT_VERSION;
    for (size_t i = 0; i < vexaInstallerVersion::VERSION.size(); ++i)
        EXPECT_EQ(vexaInstallerVersion::VERSION[i], parts.at(int(i)).toInt()) << "part " << i;
}

TEST(Version, StringJoinsMajorMinorAndTheRest)
{
    const QString text = VERSION_STRING;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+-\\d+(\\.\\d+)*$")).match(text).hasMatch())
        << text.toStdString();
    // 5.0.0 is written 5.0-0: the second full stop of the project's version becomes a hyphen.
    const QStringList parts = QStringLiteral(VEXA_PROJECT_VERSION).split(QLatin1Char('.'));
    EXPECT_EQ(text, parts.mid(0, 2).join(QLatin1Char('.')) + QLatin1Char('-') + parts.mid(2).join(QLatin1Char('.')));
}
