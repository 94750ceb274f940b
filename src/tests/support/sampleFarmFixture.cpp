/*
 * Prepares end-to-end installer tests on the real machine. It serves a temporary folder over HTTP
 * on loopback, builds sample packages into it with a script, writes kickstart files beside their
 * manifests, runs the built installer, and queries dpkg and the process list. The constructor
 * saves the machine's config file; restoreMachine, which the destructor also runs, purges the
 * sample packages and their files and puts that config back. External commands go through run,
 * where a timeout or crash gives -1, and cannotRunReason tells whether the tests may run at all.
 */
#include "tests/support/sampleFarmFixture.h"

#include "tests/support/tempRoot.h"
#include "utils/core/kickstart.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <stdexcept>
#include <unistd.h>

namespace e2e {

namespace {

const QStringList kPackages{QStringLiteral("vexa-worker"), QStringLiteral("vexa-supervisor"),
                            QStringLiteral("vexa-core")};
const QString kVxConf = QStringLiteral("/etc/vx.conf");

// Listens on port 0 so the system picks a free port and returns that number; the listener closes
// when probe goes out of scope.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

int run(const QString &program, const QStringList &args, QString *out = nullptr,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // Closing stdin lets a program that reads input see its end at once instead of waiting.
    process.closeWriteChannel();
    // Waits up to five minutes; a timeout kills the process and, like a crash, gives -1.
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // Standard output comes first and then standard error, not interleaved.
    if (out)
        *out = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

PackagedSampleFarm::PackagedSampleFarm()
{
    // Readable by every account: one test runs the installer as an ordinary user.
    QFile::setPermissions(root_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Records whether the config file existed and its content, so restoreMachine can put it back.
    hadVxConf_ = QFileInfo::exists(kVxConf);
    if (hadVxConf_)
        vxConf_ = testsupport::readFile(kVxConf);

    port_ = freePort();
    server_ = std::make_unique<QProcess>();
    server_->setWorkingDirectory(root_.path());
    server_->setStandardOutputFile(serverLog());
    server_->setStandardErrorFile(serverLog());
    // http.server serves its working folder, so every file published into root_ can be downloaded
    // under baseUrl().
    server_->start(QStringLiteral("python3"),
                   {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port_),
                    QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    if (!server_->waitForStarted())
        throw std::runtime_error("cannot start the HTTP server");
    // Waits until the server accepts connections, up to 100 tries of a 100 ms connect and a 100 ms
    // pause; the constructor returns even if no try succeeds.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port_));
        if (socket.waitForConnected(100))
            break;
        QThread::msleep(100);
    }
}

PackagedSampleFarm::~PackagedSampleFarm()
{
    restoreMachine();
    if (server_) {
        server_->terminate();
        server_->waitForFinished(5000);
    }
}

QString PackagedSampleFarm::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QString PackagedSampleFarm::serverLog() const
{
    return root_.filePath(QStringLiteral("http.log"));
}

QString PackagedSampleFarm::publish(const QString &version)
{
    const QString build = testsupport::buildDir();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The build script takes its programs from the build tree through this variable.
    env.insert(QStringLiteral("VEXA_SAMPLE_BIN_DIR"), build + QStringLiteral("/tools/sampleFarm"));
    QString output;
    // Builds the packages into root_/<version> with URLs under baseUrl()/<version>, the same place
    // http.server serves them from.
    const int status = run(QStringLiteral("bash"),
                           {testsupport::sourceDir() + QStringLiteral("/tools/samplePackages/build-sample-packages.sh"),
                            root_.filePath(version), baseUrl() + QLatin1Char('/') + version, version},
                           &output, env);
    if (status != 0)
        throw std::runtime_error("building sample packages failed: " + output.toStdString());
    // For version 1.0 the manifest becomes root_/farm-1.0/sample-1.0.vmf, in a folder with the
    // root's permissions so an ordinary user can read it.
    const QString farm = root_.filePath(QStringLiteral("farm-") + version);
    QDir().mkpath(farm);
    QFile::setPermissions(farm, QFile::permissions(root_.path()));
    const QString manifest = farm + QStringLiteral("/sample-") + version + QStringLiteral(".vmf");
    QFile::copy(root_.filePath(version + QStringLiteral("/sample.vmf")), manifest);
    return manifest;
}

QString PackagedSampleFarm::writeKickstart(const QString &manifestPath, const Registration &values,
                                   const QString &name)
{
    Registration reg = values;
    reg.insert(QStringLiteral("manifest_file_path"), manifestPath);
    // The kickstart goes beside the manifest and names it through manifest_file_path; the caller's
    // values are copied, not changed.
    const QString path = QFileInfo(manifestPath).dir().filePath(name);
    kickstart::writeRegistration(path, reg);
    return path;
}

void PackagedSampleFarm::dpkgInstall(const QString &version, const QString &component)
{
    QString output;
    // For version 1.0 and component x this is root_/1.0/x_1.0_all.deb.
    const QString file = root_.filePath(QStringLiteral("%1/%2_%1_all.deb").arg(version, component));
    if (run(QStringLiteral("dpkg"), {QStringLiteral("-i"), file}, &output) != 0)
        throw std::runtime_error("dpkg -i failed: " + output.toStdString());
}

InstallerRun PackagedSampleFarm::runInstaller(const QStringList &args, const QStringList &wrapper)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LOGNAME is root for the installer, whatever the test's own environment holds.
    env.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
    process.setProcessEnvironment(env);
    const QString installer = testsupport::buildDir() + QStringLiteral("/src/vexaInstaller");
    // The wrapper's first element is the program and the rest come before the installer, so
    // {runuser, -u, nobody, --} runs runuser -u nobody -- installer args.
    if (wrapper.isEmpty())
        process.start(installer, args);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{installer} + args);
    process.closeWriteChannel();
    // Waits up to ten minutes; a killed installer counts as a crash and reports -1.
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QString PackagedSampleFarm::installedVersion(const QString &package)
{
    QString out;
    // The format prints, for example, install ok installed|1.2.3, which gives 1.2.3; any other
    // status, or an unknown package, gives an empty string.
    if (run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}|${Version}"), package},
            &out) != 0)
        return QString();
    return out.startsWith(QLatin1String("install ok installed|")) ? out.section(QLatin1Char('|'), 1) : QString();
}

bool PackagedSampleFarm::processRunning(const QString &program)
{
    // -f matches against the full command line, and pgrep exits 0 when at least one process
    // matches.
    return run(QStringLiteral("pgrep"), {QStringLiteral("-f"), program}) == 0;
}

void PackagedSampleFarm::restoreMachine()
{
    // Results are ignored, so restoring works whether or not any package is installed.
    for (const QString &package : kPackages)
        run(QStringLiteral("dpkg"), {QStringLiteral("--purge"), package});
    // Kills leftover sample processes by their install path.
    run(QStringLiteral("pkill"), {QStringLiteral("-f"), QStringLiteral("/opt/vexa/bin/vexa-sample-")});
    for (const QString &service : {QStringLiteral("supervisor"), QStringLiteral("worker")}) {
        QFile::remove(QStringLiteral("/var/log/vexa-%1.log").arg(service));
        QFile::remove(QStringLiteral("/var/run/vexa-%1.pid").arg(service));
    }
    // The installer's run journal and kept packages (the tests run in a throwaway host).
    QDir(QStringLiteral("/var/lib/vexa-installer")).removeRecursively();
    // Removes the copies of the config file that runs may leave in /etc.
    for (const QFileInfo &backup : QDir(QStringLiteral("/etc")).entryInfoList({QStringLiteral("vx.conf.*")}, QDir::Files))
        QFile::remove(backup.absoluteFilePath());
    if (hadVxConf_) {
        QFile file(kVxConf);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(vxConf_);
    } else {
        QFile::remove(kVxConf);
    }
}

QString PackagedSampleFarm::cannotRunReason()
{
    // The prefix lets scripts/test.sh find and repeat these reasons after CTest's summary, which
    // shows skipped tests without their reason.
    const QString prefix = QStringLiteral("end-to-end tests skipped: ");
    // An empty result means the tests can run; root is checked first because dpkg needs it.
    if (::geteuid() != 0)
        return prefix + QStringLiteral("they need root (they install packages with dpkg); run scripts/test.sh as root");
    QStringList installed;
    for (const QString &package : kPackages) {
        if (!installedVersion(package).isEmpty())
            installed << package;
    }
    // %1 lists the installed packages with commas for reading, and %2 lists them with blanks for
    // the dpkg command.
    if (!installed.isEmpty())
        return prefix
               + QStringLiteral("sample packages are installed on this machine already (%1; scripts/demo.sh "
                                "installs them) and the tests would remove them. Remove them with "
                                "'build/src/vexaInstaller /tmp/vexa-demo/farm/vexa-sample-uninstall.vks' "
                                "(or 'dpkg --purge %2') and run the tests again")
                     .arg(installed.join(QStringLiteral(", ")), installed.join(QLatin1Char(' ')));
    return QString();
}

}  // namespace e2e
