/*
 * Turns a self-test request into selfTest settings and runs the checks. A manifest path given in
 * the request wins; otherwise the registration's manifest_file_path is used, and it is looked for
 * beside the kickstart when that path does not exist. run() prints the check table and returns the
 * checks; runAlone() sets up a core application, runs them and writes a report whose status
 * depends on whether any check failed.
 */
#include "selfTestRun.h"

#include "stages/runReport.h"
#include "utils/base/log.h"
#include "utils/core/console.h"
#include "utils/core/vexaInstallerVersion.h"
#include "utils/platform/hostNaming.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace selfTestRun {

namespace {

// The manifest a kickstart names: the path itself when it exists, else the file of that name
// beside the kickstart (as the headless run finds it).
QString kickstartManifestPath(const Request &request)
{
    const QString named = registration::text(request.registration, QStringLiteral("manifest_file_path"));
    // An empty name, a path that exists or a request without a kickstart path returns the name
    // unchanged; an empty result makes loadManifest return null.
    if (named.isEmpty() || QFileInfo::exists(named) || request.vksPath.isEmpty())
        return named;
    // Only the file name is kept, so a named sub/m.json with the kickstart at /k/a.vks gives
    // /k/m.json.
    return QFileInfo(request.vksPath).dir().filePath(QFileInfo(named).fileName());
}

std::shared_ptr<moduleUtils::Manifest> loadManifest(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    // Only a ManifestError is caught; it is logged and the self-test then runs with no manifest.
    try {
        return moduleUtils::loadModule(path);
    } catch (const moduleUtils::ManifestError &error) {
        VLOG_WARNING(QStringLiteral("The self-test cannot read the manifest '%1': %2")
                         .arg(path, QString::fromUtf8(error.what())));
        return nullptr;
    }
}

}  // namespace

QList<selfTest::Check> run(const Request &request)
{
    selfTest::Settings settings;
    settings.manifest =
        loadManifest(request.manifestPath.isEmpty() ? kickstartManifestPath(request) : request.manifestPath);
    settings.osKey = request.osKey.isEmpty() ? generalUtils::currentManifestOsKey() : request.osKey;
    settings.workerMode = registration::text(request.registration, QStringLiteral("worker_mode"));
    settings.jobBoundSeconds = request.timeoutSeconds;
    const QList<selfTest::Check> checks = selfTest::run(settings, selfTest::thisMachine());
    console::writeOut(selfTest::table(checks));
    return checks;
}

int runAlone(char *program, const Request &request, const QString &reportJsonPath)
{
    int coreArgc = 1;
    // argv holds only the program, so no other command-line argument reaches Qt; the null entry
    // keeps argv[argc] null, and coreArgc lives as long as app in this scope.
    char *coreArgv[] = {program, nullptr};
    QCoreApplication app(coreArgc, coreArgv);

    runReport::RunReport report;
    report.installerVersion = VERSION_STRING;
    report.startedAt = QDateTime::currentDateTimeUtc();
    const QList<selfTest::Check> checks = run(request);
    const int status = selfTest::anyFailed(checks) ? runReport::kStatusSelfTestFailed : runReport::kStatusDone;
    report.selfTest = selfTest::toJson(checks);
    // The exit status is whatever writeWithStatus returns for the chosen status and report path.
    return report.writeWithStatus(status, reportJsonPath);
}

}  // namespace selfTestRun
