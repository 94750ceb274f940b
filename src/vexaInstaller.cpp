#include "vexaInstaller.h"

#include "headlessRun.h"
#include "utils/core/console.h"
#include "utils/core/kickstart.h"
#include "utils/platform/platform.h"
#include "wizardRun.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <curses.h>
#include <pwd.h>
#include <term.h>
#include <unistd.h>

namespace vexaInstaller {

namespace {

// Whether this terminal can carry a curses screen.
bool cursesDisplayAvailable()
{
    if (!isatty(STDOUT_FILENO))
        return false;
    int error = 0;
    return setupterm(nullptr, STDOUT_FILENO, &error) == OK;
}

// The interrupt arrives on a pipe so that the handler's real work runs on the event loop, where
// logging and quitting are safe.
int sigintPipe[2] = {-1, -1};

extern "C" void onSigint(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(sigintPipe[1], &byte, 1);
}

void installSigintHandler(QCoreApplication &app)
{
    if (::pipe(sigintPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(sigintPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(sigintPipe[0], &byte, 1);
        sigint_handler(SIGINT);
    });
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool hasHeadlessRights()
{
    switch (platform::current()) {
    case platform::Os::Linux:
    case platform::Os::MacOS:
        return processUserName() == QLatin1String("root");
    case platform::Os::Windows:
        return platform::isAdministrator();
    case platform::Os::Other:
        break;
    }
    return true;
}

void refuseHeadless()
{
    if (platform::current() == platform::Os::Windows) {
        console::writeErr(QStringLiteral("\n\n**You must run this program as an administrator\n\n\n"));
        ::sleep(60);  // keeps a console window readable
    } else {
        console::writeErr(QStringLiteral("\n**You must run this program as root or sudo.\n\n"));
    }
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

QString processUserName()
{
    for (const char *name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    if (const passwd *account = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(account->pw_name);
    return QString();
}

void sigint_handler(int)
{
    VLOG_INFO(QStringLiteral("Caught sigint.  Closing..."));
    console::writeErr(QStringLiteral("\n"));
    QCoreApplication::exit(0);
}

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // 1. Command line.
    VxOptions options;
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

    // 2. Curses display.
    bool cursesDisplay = false;
    if (options.curses && platform::current() != platform::Os::Windows) {
        cursesDisplay = cursesDisplayAvailable();
        if (!cursesDisplay)
            console::writeErr(QStringLiteral("No curses available.\n"));
    }

    // 3. Kickstart argument.
    QString vksPath;
    try {
        vksPath = kickstartArgument(options.positional);
    } catch (const std::exception &error) {
        console::writeErr(QStringLiteral("Ignoring: %1\n").arg(QString::fromLocal8Bit(error.what())));
        vksPath.clear();
    }

    // 4. Registration and run mode.
    Registration registration;
    bool headless = false;
    if (!vksPath.isEmpty()) {
        try {
            registration = kickstart::readRegistration(vksPath);
        } catch (const kickstart::Error &error) {
            // Going on with an empty registration would install or remove the wrong things.
            console::writeErr(QStringLiteral("Cannot use kickstart file '%1': %2\n")
                         .arg(vksPath, QString::fromUtf8(error.what())));
            return 2;
        }
        headless = !options.relaunch;
    } else if (options.upgrade) {
        headless = true;
    }
    if (options.nogui)
        headless = true;

    // 5-7. Log style, --stderr, logging.
    const vlog::Style style = chooseLogStyle(options, headless, cursesDisplay);
    if (options.stderrPath) {
        if (!std::freopen(QFile::encodeName(*options.stderrPath).constData(), "w", stderr)) {
            console::writeErr(QStringLiteral("Cannot write '%1'\n").arg(*options.stderrPath));
            return 2;
        }
    }
    vlog::configure(style);

    if (!headless) {
        // 9. Wizard run.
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

    // 8. Headless run.
    if (!hasHeadlessRights()) {
        refuseHeadless();
        headlessRun::endBeforeStart({registration, vksPath, cursesDisplay, options.reportJson.value_or(QString())}, 1);
        return 1;
    }
    if (options.conf) {
        VLOG_INFO(QStringLiteral("using vx.conf from '%1'").arg(*options.conf));
        registration.insert(QStringLiteral("vx_conf"), *options.conf);
    }
    if (options.upgrade && QFileInfo::exists(*options.upgrade)) {
        VLOG_INFO(QStringLiteral("Upgrade using '%1'").arg(*options.upgrade));
        registration.insert(QStringLiteral("manifest_file_path"), *options.upgrade);
        registration.insert(QStringLiteral("selected_component_group"), QStringLiteral("u"));
    }
    VLOG_INFO(QStringLiteral("Running in non-GUI mode"));

    int coreArgc = 1;
    char *coreArgv[] = {argv[0], nullptr};
    QCoreApplication app(coreArgc, coreArgv);
    installSigintHandler(app);

    headlessRun::Start start{registration, vksPath, cursesDisplay, options.reportJson.value_or(QString())};
    if (const std::optional<int> status = headlessRun::start(start)) {
        headlessRun::finish(*status);
        return *status;
    }
    const int status = app.exec();
    headlessRun::finish(status);
    return status;
}

}  // namespace vexaInstaller
