// One installable package of the product ("vexa-worker") or an outside package the installer
// checks for, handled with the platform's own package machinery: Windows Installer packages and
// the product registry, disk images with installer packages and the package receipts on macOS,
// dpkg on Ubuntu and Debian, rpm on the other Linux distributions.
//
//   Program worker(QStringLiteral("vexa-worker"), std::make_shared<Service>("vexa-worker"));
//   CommandResult removed = worker.uninstall();           // stops the service first
//   CommandResult added = Program::install(packageFile);  // no instance needed
//   std::optional<QString> version = Program(QStringLiteral("vexa-worker")).isInstalled();
//   if (Program(QStringLiteral("vexa-worker")).state().needsRepair()) ...  // left half done
//
// Host operations never throw for a failed command: results carry the status and both texts.
#pragma once

#include "utils/base/commandRunner.h"
#include "utils/programs/packageState.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class Service;

class Program {
public:
    // Entries into uninstall() while the package is still installed; the tenth fails.
    static constexpr int kUninstallAttemptLimit = 10;

    // On Ubuntu and Debian the name is lower-cased. The service is attached only when its
    // serviceName is not "UNKNOWN" (it never is on Linux).
    explicit Program(const QString &name, std::shared_ptr<Service> service = nullptr);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    const QString &name() const { return name_; }
    // The attached service, or nullptr.
    Service *service() const { return service_.get(); }

    // Absolute paths that the package installed (macOS, Linux); empty on Windows.
    QStringList files();

    // What the package machinery records of the package (see packageState.h). With cache, the
    // last answer when there is one; every uncached call refreshes the cache.
    PackageStatus state(bool cache = true);

    // The installed version, or nothing when the package is not fully installed: a package left
    // half done (unpacked, half-configured, an interrupted upgrade, a receipt whose files are
    // gone) reads as not installed, so that callers reinstall or repair it rather than take it for
    // current. state() tells such a package from one that is absent. Cached as state() is.
    std::optional<QString> isInstalled(bool cache = true);

    // Stops and disables the attached service, then removes the package (on Windows and macOS
    // also older versions installed side by side), including one left half done. Status 0 when
    // nothing of it is there.
    CommandResult uninstall();

    // Installs a package file (.msi, .dmg or .pkg, .deb or .rpm by platform). Touches no cache:
    // ask isInstalled(false), or a new Program, afterwards. While another installation holds
    // Windows Installer (1618), waits and tries again, up to kInstallerBusyAttempts runs in all.
    static CommandResult install(const QString &packageFile);
    // Installs a package file through the platform's resolver, which brings the dependencies the
    // machine lacks from its configured sources: apt-get install -y ./pkg.deb on Debian and
    // Ubuntu, dnf install -y ./pkg.rpm where dnf is; elsewhere as install().
    static CommandResult installWithDependencies(const QString &packageFile);
    // The resolver's dry run of the same install (apt-get -s, dnf --assumeno): the packages it
    // would bring besides the package itself. Nothing when it cannot tell.
    static std::optional<QStringList> dependenciesToBring(const QString &packageFile);

    // Whether a result of install() or uninstall() means the action was done: status 0, and on
    // Windows also 3010 and 1641 (done, a restart finishes it).
    static bool succeeded(const CommandResult &result);
    // Whether a result of install() or uninstall() asks for a restart of the machine (Windows).
    static bool restartNeeded(const CommandResult &result);

    // Repairs. Each returns the package tool's result; status 1 with a message where the platform
    // has no such state.
    // dpkg --configure NAME: finishes a package dpkg left unpacked, half-configured or with
    // triggers to run. (A half-installed or reinst-required one needs its package again.)
    CommandResult configure();
    // rpm: erases every recorded instance but the highest, as the interrupted rpm -U would have.
    CommandResult completeInterruptedUpgrade();

    // msiexec runs while Windows Installer is busy with another installation, and the pause
    // between them (through the service seams' sleep).
    static constexpr int kInstallerBusyAttempts = 20;
    static constexpr int kInstallerBusyWaitMs = 15000;

    int uninstallAttempts() const { return uninstallAttempts_; }

private:
    QStringList files_Windows();
    QStringList files_OSX();
    QStringList files_Linux();

    PackageStatus state_Windows();
    PackageStatus state_OSX();
    PackageStatus state_Linux();
    PackageStatus receiptState_OSX();

    CommandResult uninstall_Windows();
    CommandResult uninstall_OSX();
    CommandResult uninstall_Linux();

    static CommandResult install_Windows(const QString &packageFile);
    static CommandResult install_OSX(const QString &packageFile);
    static CommandResult install_Linux(const QString &packageFile);

    void logEntry(const char *operation) const;
    void logUninstallProblem(const CommandResult &result) const;
    // Whether the name can be handed to a Linux package tool as a package (not an option).
    bool isPackageArgument() const;

    QString name_;
    std::shared_ptr<Service> service_;
    bool cacheKnown_ = false;
    PackageStatus cachedStatus_;
    int uninstallAttempts_ = 0;
};
