/*
 * Works out what a headless run would do by driving the download and install stages' own selection
 * code through subclasses whose worker callbacks do nothing, and records the answers in a
 * RunReport whose every entry is marked planned. compute selects the manifest and components on
 * the download stage and stops with the run's status on a selection or fetch problem. It then
 * lists downloads and, unless the group is the download-only "d", selects again on an install
 * stage. That second pass lists uninstalls, installs and skips, the end versions and the vx.conf
 * changes. text turns a finished report into readable sections with a byte total.
 */
#include "stages/runPlan.h"

#include "stages/downloadAndVerifyBase.h"
#include "stages/installUninstallBase.h"
#include "stages/stageSupport.h"
#include "utils/base/log.h"
#include "utils/programs/programUtils.h"
#include "utils/platform/configPaths.h"
#include "vx/constants.h"
#include "vx/errors.h"
#include "vx/nativeCore.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <stdexcept>

namespace runPlan {

namespace {

// The download stage's choices without its workers: nothing is queued or started.
class PlanDownloadStage : public QObject, public DownloadAndVerifyBase {
protected:
    // The stages hand their workers receiver(); returning the object itself gives them a live
    // QObject, while the empty overrides below drop progress, errors and completions, so nothing a
    // stage reports can alter the plan.
    QObject *receiver() override { return this; }
    void updateDataTransferProgress(qint64, qint64, const QString &) override {}
    void errorMessage(const QString &) override {}
    void downloadComplete(bool, const QString &, const QString &, const QString &) override {}
};

// The install stage's choices without its workers.
class PlanInstallStage : public QObject, public InstallUninstallBase {
protected:
    // Same pattern as the download stage: a receiver to hand out, and update and uninstall notices
    // that are dropped.
    QObject *receiver() override { return this; }
    void update(int, const QString &, const QString &, const QString &, const QString &) override {}
    void uninstallFinished(const QString &, bool, const QString &, const QString &) override {}
};

// The result every entry the plan adds carries, whatever its action.
const QString kPlanned = QStringLiteral("planned");

// The vx.conf the farm API reads; without the native core the platform's own place.
QString vxConfPath()
{
    // VX_CLIENT_DEFAULT_CONF throws vx::NameError when the native core is absent, and the platform
    // path is used instead.
    try {
        return vx::VX_CLIENT_DEFAULT_CONF();
    } catch (const vx::NameError &) {
        return generalUtils::getVxConfPath();
    }
}

// A vx.conf's settings as the native core that rewrites it reads them. None without the core: the
// run cannot write the file then either, and reports that.
QMap<QString, QString> configSettings(const QString &path)
{
    // A file that cannot be opened gives no settings, so planConfig then lists every setting the
    // run would write as a change from not set.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QVariantMap parsed;
    // Parsing goes through the same native call that rewrites the file, so the plan reads keys
    // exactly as the run would; any runtime_error yields no settings rather than ending the plan.
    try {
        parsed = vx::native::call(QStringLiteral("configStrToDict"), {QString::fromUtf8(file.readAll())}).toMap();
    } catch (const std::runtime_error &) {  // no core, or the core refused the text
        return {};
    }
    QMap<QString, QString> settings;
    // Values are compared as text, so each one is converted with toString.
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
        settings.insert(it.key(), it.value().toString());
    return settings;
}

void planDownloads(PlanDownloadStage &stage, runReport::RunReport &plan)
{
    // Only the components the download stage would fetch get a download entry; each starts from
    // its installed version, or none when it is not installed.
    for (const moduleUtils::Component &component : stage.componentsToFetch()) {
        runReport::Entry &entry = plan.entry(component.name, QStringLiteral("download"));
        entry.versionBefore = stage.programs().installedVersion(component.name);
        entry.result = kPlanned;
        // A url with no file name keeps this error and no size; text shows it as a download that
        // would fail, and knownDownloadFailures holds its install back.
        if (stageSupport::packageFileName(component).isEmpty()) {
            entry.error = QStringLiteral("Component %1 has no file name in its url '%2'").arg(component.name, component.url);
            continue;
        }
        // A stored package the stage would reuse costs zero bytes; its digest reads "match" when
        // the manifest gives an md5 or sha256 and "none" when it gives neither.
        if (stage.storedPackageReusable(component)) {
            entry.bytesToFetch = 0;
            const bool checked = !component.md5.isEmpty() || !component.sha256.isEmpty();
            entry.digest = checked ? QStringLiteral("match") : QStringLiteral("none");
        }
        // Otherwise the size is not known: the manifest gives none, and asking the server would
        // mean a request the plan promises not to make.
    }
}

// The version a component would have at the end: the package's own after an install, none after
// an uninstall, the present one otherwise.
std::optional<QString> versionAfter(PlanInstallStage &stage, const runReport::RunReport &plan,
                                    const moduleUtils::Component &component)
{
    // Worked cases: an install entry without error and component version "7.5-1" gives "7.5-1", or
    // the manifest's version when the component's is empty; a held-back install keeps the
    // installed version, say "7.4-2"; an uninstall alone gives none; anything else keeps the
    // installed version.
    const runReport::Entry *install = plan.find(component.name, QStringLiteral("install"));
    if (install && install->error.isEmpty())
        return component.version.isEmpty() ? stage.manifest()->version() : component.version;
    if (install)
        return stage.programs().installedVersion(component.name);  // held back: left as it is
    if (plan.find(component.name, QStringLiteral("uninstall")))
        return std::nullopt;
    return stage.programs().installedVersion(component.name);
}

void planConfig(PlanInstallStage &stage, const Registration &registration, runReport::RunReport &plan)
{
    // The replacement counts only when the registration names one and that file exists now;
    // otherwise the present vx.conf is the base.
    plan.vxConfPath = vxConfPath();
    const QString replacement = registration::text(registration, QStringLiteral("vx_conf"));
    if (!replacement.isEmpty() && QFileInfo::exists(replacement))
        plan.vxConfReplacement = replacement;
    const QVariantMap settings =
        stage.localConfigSettings(registration::text(registration, QStringLiteral("vx_supervisor")),
                                  registration::text(registration, QStringLiteral("vx_domain")));
    // The settings are merged after the replacement, so they are compared with what it holds.
    const QMap<QString, QString> current =
        configSettings(plan.vxConfReplacement.isEmpty() ? plan.vxConfPath : plan.vxConfReplacement);
    // An empty optional never equals a string, so a key missing from the current file is listed
    // even when its new value is empty. Example: current server=a, new server=a and port=80 give
    // one change, port from not set to 80.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const QString after = it.value().toString();
        const std::optional<QString> before =
            current.contains(it.key()) ? std::optional<QString>(current.value(it.key())) : std::nullopt;
        if (before != after)
            plan.vxConfChanges.append({it.key(), before, after});
    }
}

// The downloads the plan already knows will fail (no file name in the url), as the run's held
// back reasons read them.
QMap<QString, QString> knownDownloadFailures(const runReport::RunReport &plan)
{
    // In a plan, planDownloads sets a download error only for a url with no file name, so only
    // those components appear here, keyed by name for chooseActions.
    QMap<QString, QString> failed;
    for (const runReport::Entry &entry : plan.entries()) {
        if (entry.action == QLatin1String("download") && !entry.error.isEmpty())
            failed.insert(entry.component, QStringLiteral("failed to download or failed its digest check"));
    }
    return failed;
}

void planInstalls(PlanInstallStage &stage, const Registration &registration, runReport::RunReport &plan)
{
    // Every install component gets an install entry, held back or not, while uninstall entries
    // come from choice.uninstalls as chooseActions left them.
    const QList<moduleUtils::Component> installs = stage.getInstallComponents();
    // The packages are not fetched yet: only failures known now hold components back.
    const heldBack::Choice choice =
        stage.chooseActions(stage.getUninstallComponents(), installs, knownDownloadFailures(plan), false);
    const QList<moduleUtils::Component> skips = stage.getSkipComponents(installs);
    // Dependencies are asked of the package tool only when resolve_dependencies is exactly "yes".
    const bool resolve = registration::text(registration, QStringLiteral("resolve_dependencies")) == QLatin1String("yes");
    const auto add = [&](const QList<moduleUtils::Component> &components, const QString &action) {
        for (const moduleUtils::Component &component : components) {
            runReport::Entry &entry = plan.entry(component.name, action);
            entry.versionBefore = stage.getInstalledVersion(component.name);
            entry.result = kPlanned;
            // Every held record is scanned, so with two for one component the later reason stands;
            // uninstall and skip entries never take a reason.
            for (const heldBack::Held &held : choice.held) {
                if (action == QLatin1String("install") && held.component.name == component.name)
                    entry.error = held.reason;
            }
            const QString package = stageSupport::packageFile(stage.local_storage_directory(), component);
            // The query needs the package file already in the storage directory, since nothing is
            // fetched; a package still to download shows no dependencies.
            if (resolve && action == QLatin1String("install") && entry.error.isEmpty() && QFileInfo(package).isFile())
                entry.dependenciesToInstall = Program::dependenciesToBring(package);
        }
    };
    add(choice.uninstalls, QStringLiteral("uninstall"));
    add(installs, QStringLiteral("install"));
    add(skips, QStringLiteral("skip"));

    // Each action's entry for a manifest component gets the same end version; entries for
    // components outside these records keep theirs unset, which text shows as not installed.
    for (const moduleUtils::Component &component : stage.manifest()->componentRecords(stage.selected_manifest_os_key())) {
        const std::optional<QString> after = versionAfter(stage, plan, component);
        for (const QString &action : {QStringLiteral("download"), QStringLiteral("uninstall"),
                                      QStringLiteral("install"), QStringLiteral("skip")}) {
            if (plan.find(component.name, action))
                plan.entry(component.name, action).versionAfter = after;
        }
    }
    planConfig(stage, registration, plan);
}

QString versionText(const std::optional<QString> &version)
{
    // An unset start or end version both read "not installed".
    return version.value_or(QStringLiteral("not installed"));
}

}  // namespace

Outcome compute(const Registration &given, const QString &vksPath)
{
    Outcome outcome;
    runReport::RunReport &plan = outcome.plan;
    // Set first, so even a plan that fails is reported as a plan.
    plan.planned = true;
    const Registration registration = stageSupport::unwrapped(given);
    // Read from the registration first so a plan failing at selection still names the group;
    // replaced by the stage's own choice once selection succeeds.
    plan.group = registration::text(registration, QStringLiteral("selected_component_group"));

    // A plan that cannot be made says why in its report as the run would.
    const auto fail = [&outcome](int status, const QString &reason) {
        outcome.failure = status;
        outcome.plan.failRun(reason);
        return outcome;
    };
    const auto refuse = [&fail](int status, const QString &reason) {
        VLOG_CRITICAL(reason);
        return fail(status, reason);
    };
    PlanDownloadStage download;
    if (!download.selectFromRegistration(registration, vksPath))
        return fail(runReport::kStatusChecksFailed, download.selectionProblem());
    plan.manifestPath = download.manifest_file_path();
    plan.manifestVersion = download.manifest()->version();
    plan.osKey = download.selected_manifest_os_key();
    plan.group = download.selected_component_group();
    if (const std::optional<StartupFailure> problem = download.fetchProblem(false))
        return refuse(problem->status, problem->reason);
    planDownloads(download, plan);

    // Download-only keeps every end version at its start: a component at 7.4-2 whose 7.5-1 package
    // is fetched shows 7.4-2 -> 7.4-2.
    if (plan.group == QLatin1String("d")) {
        // Download only: nothing changes on the machine.
        for (const runReport::Entry &entry : plan.entries())
            plan.entry(entry.component, entry.action).versionAfter = entry.versionBefore;
        return outcome;
    }
    // A second stage selects afresh from the same registration, as the run's install stage would.
    PlanInstallStage install;
    if (!install.selectFromRegistration(registration, vksPath))
        return fail(runReport::kStatusChecksFailed, install.selectionProblem());
    planInstalls(install, registration, plan);
    return outcome;
}

QString text(const runReport::RunReport &plan)
{
    QString out = QStringLiteral("Plan (nothing has been changed)\nManifest: %1 (version %2, %3), group '%4'\n")
                      .arg(plan.manifestPath, plan.manifestVersion, plan.osKey, plan.group);
    // Only download entries feed these tallies: a reused package adds 0 bytes, one of unknown size
    // adds 0 and is counted apart. One reused and one unknown give "Bytes to fetch: 0, and 1
    // package(s) of unknown size".
    int unknownSizes = 0;
    qint64 knownBytes = 0;
    const struct {
        const char *action;
        const char *heading;
    } sections[] = {{"download", "Download"},
                    {"uninstall", "Uninstall"},
                    {"install", "Install"},
                    {"skip", "Leave alone (installed and current)"}};
    // Sections print in this fixed order whatever order the entries were added in, each scanning
    // all entries for its action.
    for (const auto &section : sections) {
        QStringList lines;
        for (const runReport::Entry &entry : plan.entries()) {
            if (entry.action != QLatin1String(section.action))
                continue;
            QString line = QStringLiteral("  %1: %2 -> %3").arg(entry.component, versionText(entry.versionBefore),
                                                                versionText(entry.versionAfter));
            if (entry.action == QLatin1String("install") && !entry.error.isEmpty())
                line += QStringLiteral(" (would not run: %1)").arg(entry.error);
            if (entry.dependenciesToInstall && !entry.dependenciesToInstall->isEmpty())
                line += QStringLiteral(" (brings %1)").arg(entry.dependenciesToInstall->join(QStringLiteral(", ")));
            if (entry.action == QLatin1String("download")) {
                if (!entry.error.isEmpty())
                    line += QStringLiteral(" (would fail: %1)").arg(entry.error);
                else if (entry.bytesToFetch == qint64(0))
                    line += QStringLiteral(" (stored package verified, nothing to fetch)");
                else if (entry.bytesToFetch)
                    line += QStringLiteral(" (%1 bytes to fetch)").arg(*entry.bytesToFetch);
                else
                    line += QStringLiteral(" (to fetch, size unknown)");
                // Downloads that would fail are left out of the unknown-size count.
                if (entry.error.isEmpty() && !entry.bytesToFetch)
                    ++unknownSizes;
                knownBytes += entry.bytesToFetch.value_or(0);
            }
            lines << line;
        }
        out += QStringLiteral("%1:%2\n").arg(QLatin1String(section.heading),
                                             lines.isEmpty() ? QStringLiteral(" none") : QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    }
    out += QStringLiteral("Bytes to fetch: %1").arg(knownBytes);
    if (unknownSizes > 0)
        out += QStringLiteral(", and %1 package(s) of unknown size").arg(unknownSizes);
    out += QLatin1Char('\n');
    // The vx.conf part is left out for a download-only plan and for one with no manifest path
    // recorded.
    if (plan.group == QLatin1String("d") || plan.manifestPath.isEmpty())
        return out;
    QStringList conf;
    if (!plan.vxConfReplacement.isEmpty())
        conf << QStringLiteral("  replaced by %1").arg(plan.vxConfReplacement);
    for (const runReport::ConfChange &change : plan.vxConfChanges)
        conf << QStringLiteral("  %1: %2 -> %3").arg(change.key, change.before.value_or(QStringLiteral("(not set)")), change.after);
    // A replacement line comes first, then one line per changed key with "(not set)" for a missing
    // start value.
    out += QStringLiteral("vx.conf (%1):%2\n").arg(plan.vxConfPath,
                                                   conf.isEmpty() ? QStringLiteral(" no change") : QLatin1Char('\n') + conf.join(QLatin1Char('\n')));
    return out;
}

}  // namespace runPlan
