#include "vexaInstaller.h"

#include "headlessRun.h"
#include "kickstartWriteRun.h"
#include "selfTestRun.h"
#include "stages/cursesScreen.h"
#include "utils/core/console.h"
#include "utils/core/fileNameCodec.h"
#include "utils/core/kickstart.h"
#include "utils/platform/interruptSignal.h"
#include "utils/base/platform.h"
#include "utils/platform/administrator.h"
#include "utils/platform/processAccount.h"
#include "wizard/wizardRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace vexaInstaller {

namespace {

bool hasHeadlessRights()
{
    switch (platform::current()) {
    case platform::Os::Linux:
    case platform::Os::MacOS:
        return platform::loginName() == QLatin1String("root");
    case platform::Os::Windows:
        return platform::isAdministrator();
    case platform::Os::Other:
        break;
    }
    return true;
}

// Says so on the terminal; returns the reason for the JSON report.
QString refuseHeadless()
{
    if (platform::current() == platform::Os::Windows) {
        console::writeErr(QStringLiteral("\n\n**You must run this program as an administrator\n\n\n"));
        QThread::sleep(60);  // keeps a console window readable
        return QStringLiteral("Not run as an administrator");
    }
    console::writeErr(QStringLiteral("\n**You must run this program as root or sudo.\n\n"));
    return QStringLiteral("Not run as root");
}

}  // namespace

QString kickstartArgument(const QStringList &positional)
{
    if (positional.isEmpty())
        return QString();
    QString candidate = positional.last();
    candidate.replace(QLatin1String("\\ "), QLatin1String(" "));
    const QFileInfo info(candidate);
    if (info.isFile() && candidate.endsWith(QLatin1String("vks")))
        return candidate;
    return QString();
}

vlog::Style chooseLogStyle(const VxOptions &options, bool headless, bool cursesDisplay)
{
    if (cursesDisplay && headless)
        return vlog::Style::Quiet;
    if (options.logStyle == QLatin1String("debug"))
        return vlog::Style::Debug;
    if (options.logStyle == QLatin1String("quiet"))
        return vlog::Style::Quiet;
    return vlog::Style::Default;
}

// The steps of the start-up, in the order main takes them.
namespace {

// The entry's own lines name main as their function in the debug layout, whichever step of the
// start-up writes them.
void logInfoFromMain(const QString &message)
{
    vlog::write(vlog::Level::Info, __FILE__, "main", message);
}

QStringList argumentList(int argc, char **argv)
{
    // Arguments are decoded as file names are, so that a kickstart whose name is not valid
    // UTF-8 can still be named, and re-encoded to the same bytes.
    fileNameCodec::install();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    return args;
}

// The options, or the exit status when the command line ends the run (a parse error, --help,
// --version). Drops the options it does not know from args, which the wizard gets later.
std::optional<int> parseCommandLine(QStringList &args, VxOptions &options)
{
    try {
        options = setVxOptions(args);
    } catch (const OptionError &error) {
        const RelaxedOptionParser parser;
        const QString prog = QFileInfo(args.value(0)).fileName();
        console::writeErr(parser.usage(prog) + QStringLiteral("\n\n%1: error: %2\n").arg(prog, error.message()));
        return 2;
    }
    if (options.exit) {
        console::writeOut(options.exit->output);
        return options.exit->status;
    }
    return std::nullopt;
}

// Whether the headless progress goes to a curses screen: asked for, not on Windows, and possible.
bool setUpCursesDisplay(const VxOptions &options)
{
    bool cursesDisplay = false;
    if (options.curses && platform::current() != platform::Os::Windows) {
        cursesDisplay = cursesScreen::available();
        if (!cursesDisplay)
            console::writeErr(QStringLiteral("No curses available.\n"));
    }
    return cursesDisplay;
}

QString findKickstart(const VxOptions &options)
{
    QString vksPath;
    try {
        vksPath = kickstartArgument(options.positional);
    } catch (const std::exception &error) {
        console::writeErr(QStringLiteral("Ignoring: %1\n").arg(QString::fromLocal8Bit(error.what())));
        vksPath.clear();
    }
    return vksPath;
}

// The registration of the kickstart (empty without one), or the exit status when it is unusable.
std::optional<int> readKickstart(const QString &vksPath, Registration &registration)
{
    if (vksPath.isEmpty())
        return std::nullopt;
    try {
        registration = kickstart::readRegistration(vksPath);
    } catch (const kickstart::Error &error) {
        // Going on with an empty registration would install or remove the wrong things.
        console::writeErr(QStringLiteral("Cannot use kickstart file '%1': %2\n")
                     .arg(vksPath, QString::fromUtf8(error.what())));
        return 2;
    }
    return std::nullopt;
}

// Settled once: a kickstart runs headless unless this is the elevated relaunch; so does --upgrade,
// and --nogui in any case.
bool isHeadlessRun(const VxOptions &options, const QString &vksPath)
{
    bool headless = false;
    if (!vksPath.isEmpty())
        headless = !options.relaunch;
    else if (options.upgrade)
        headless = true;
    if (options.nogui)
        headless = true;
    return headless;
}

// The log style, --stderr and the log's configuration; an exit status when --stderr cannot be
// written.
std::optional<int> setUpLogging(const VxOptions &options, bool headless, bool cursesDisplay)
{
    const vlog::Style style = chooseLogStyle(options, headless, cursesDisplay);
    if (options.stderrPath) {
        // Opened on its own first: a failed freopen would already have closed the terminal's
        // stream, and the reason would be lost with it.
        const QByteArray path = QFile::encodeName(*options.stderrPath);
        std::FILE *probe = std::fopen(path.constData(), "w");
        if (!probe) {
            console::writeErr(QStringLiteral("Cannot write '%1': %2\n")
                                  .arg(*options.stderrPath, QString::fromLocal8Bit(std::strerror(errno))));
            return 2;
        }
        std::fclose(probe);
        if (!std::freopen(path.constData(), "w", stderr)) {
            console::writeOut(QStringLiteral("Cannot write '%1'\n").arg(*options.stderrPath));
            return 2;
        }
    }
    vlog::configure(style);
    return std::nullopt;
}

int runWizard(const QStringList &args, const VxOptions &options, const Registration &registration,
              const QString &vksPath)
{
    wizardRun::Start start;
    if (!vksPath.isEmpty())
        start.registration = registration;
    start.vksPath = vksPath;
    start.root = options.root;
    start.stderrPath = options.stderrPath.value_or(QString());
    QByteArrayList kept;
    for (const QString &arg : args)
        kept << arg.toLocal8Bit();
    std::vector<char *> keptArgv;
    for (QByteArray &arg : kept)
        keptArgv.push_back(arg.data());
    keptArgv.push_back(nullptr);
    int keptArgc = int(kept.size());
    return wizardRun::run(keptArgc, keptArgv.data(), start);
}

// --conf, --resolve-dependencies and --upgrade go into the registration, where the stages read them.
void applyHeadlessOptions(const VxOptions &options, Registration &registration)
{
    if (options.resolveDependencies)
        registration.insert(QStringLiteral("resolve_dependencies"), QStringLiteral("yes"));
    if (options.conf) {
        logInfoFromMain(QStringLiteral("using vx.conf from '%1'").arg(*options.conf));
        registration.insert(QStringLiteral("vx_conf"), *options.conf);
    }
    if (options.upgrade && QFileInfo::exists(*options.upgrade)) {
        logInfoFromMain(QStringLiteral("Upgrade using '%1'").arg(*options.upgrade));
        registration.insert(QStringLiteral("manifest_file_path"), *options.upgrade);
        registration.insert(QStringLiteral("selected_component_group"), QStringLiteral("u"));
    }
}

// The event loop without windows, with the interrupt handler, running the headless stages.
int runHeadlessStages(char *program, const HeadlessRun::Start &start)
{
    int coreArgc = 1;
    char *coreArgv[] = {program, nullptr};
    QCoreApplication app(coreArgc, coreArgv);
    HeadlessRun run(start);
    interruptSignal::install(app, [&run](int signal) {
        console::writeErr(QStringLiteral("\n"));  // ends the line the terminal's ^C is on
        run.interrupt(signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT"));
    });
    return run.exec();
}

int runHeadless(char *program, const VxOptions &options, Registration registration,
                const QString &vksPath, bool cursesDisplay)
{
    HeadlessRun::Start start;
    start.vksPath = vksPath;
    start.curses = cursesDisplay;
    start.reportJsonPath = options.reportJson.value_or(QString());
    start.selfTest = options.selfTest;
    start.selfTestTimeoutSeconds = options.selfTestTimeoutSeconds.value_or(selfTest::kDefaultJobBoundSeconds);
    if (!hasHeadlessRights()) {
        const QString reason = refuseHeadless();
        start.registration = registration;
        return HeadlessRun(start).refuse(runReport::kStatusChecksFailed, reason);  // the JSON report only
    }
    applyHeadlessOptions(options, registration);
    start.registration = registration;
    logInfoFromMain(QStringLiteral("Running in non-GUI mode"));
    return runHeadlessStages(program, start);
}

// --self-test without a kickstart or an upgrade: the checks alone, on the farm as installed.
int runSelfTestAlone(char *program, const VxOptions &options)
{
    selfTestRun::Request request;
    request.timeoutSeconds = options.selfTestTimeoutSeconds.value_or(selfTest::kDefaultJobBoundSeconds);
    return selfTestRun::runAlone(program, request, options.reportJson.value_or(QString()));
}

// --plan: what the headless run would do, with the same kickstart or --upgrade; needs no rights
// because it changes nothing.
int runPlan(char *program, const VxOptions &options, Registration registration, const QString &vksPath)
{
    if (vksPath.isEmpty() && !options.upgrade) {
        const QString prog = QFileInfo(QString::fromLocal8Bit(program)).fileName();
        console::writeErr(RelaxedOptionParser().usage(prog)
                          + QStringLiteral("\n\n%1: error: --plan needs a kickstart file or --upgrade\n").arg(prog));
        return 2;
    }
    applyHeadlessOptions(options, registration);
    int coreArgc = 1;
    char *coreArgv[] = {program, nullptr};
    QCoreApplication app(coreArgc, coreArgv);
    return HeadlessRun::plan({registration, vksPath, false, options.reportJson.value_or(QString())});
}

}  // namespace

int main(int argc, char **argv)
{
    QStringList args = argumentList(argc, argv);
    VxOptions options;
    if (const std::optional<int> status = parseCommandLine(args, options))
        return *status;
    if (options.writeKickstart)
        return kickstartWriteRun::run(*options.writeKickstart, options.positional.mid(1));
    const bool cursesDisplay = setUpCursesDisplay(options);
    const QString vksPath = findKickstart(options);
    Registration registration;
    if (const std::optional<int> status = readKickstart(vksPath, registration))
        return *status;
    const bool headless = isHeadlessRun(options, vksPath) || options.plan;
    if (const std::optional<int> status = setUpLogging(options, headless, cursesDisplay && !options.plan))
        return *status;
    if (options.plan)
        return runPlan(argv[0], options, registration, vksPath);
    if (options.selfTest && vksPath.isEmpty() && !options.upgrade)
        return runSelfTestAlone(argv[0], options);
    if (!headless)
        return runWizard(args, options, registration, vksPath);
    return runHeadless(argv[0], options, registration, vksPath, cursesDisplay);
}

}  // namespace vexaInstaller
