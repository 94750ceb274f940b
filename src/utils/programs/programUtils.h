// One installable package of the product ("vexa-worker") or an outside package the installer
// checks for, handled with the platform's own package machinery: Windows Installer packages and
// the product registry, disk images with installer packages and the package receipts on macOS,
// dpkg on Ubuntu and Debian, rpm on the other Linux distributions.
//
//   Program worker(QStringLiteral("vexa-worker"), std::make_shared<Service>("vexa-worker"));
//   CommandResult removed = worker.uninstall();           // stops the service first
//   CommandResult added = Program::install(packageFile);  // no instance needed
//   std::optional<QString> version = Program(QStringLiteral("vexa-worker")).isInstalled();
//
// Host operations never throw for a failed command: results carry the status and both texts.
#pragma once

#include "utils/base/commandRunner.h"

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

    // The installed version, or nothing when the package is not installed. With cache, the last
    // answer when there is one; every uncached call refreshes the cache.
    std::optional<QString> isInstalled(bool cache = true);

    // Stops and disables the attached service, then removes the package (on Windows and macOS
    // also older versions installed side by side). Status 0 when it is not installed.
    CommandResult uninstall();

    // Installs a package file (.msi, .dmg or .pkg, .deb or .rpm by platform). Touches no cache:
    // ask isInstalled(false), or a new Program, afterwards.
    static CommandResult install(const QString &packageFile);

    int uninstallAttempts() const { return uninstallAttempts_; }

private:
    QStringList files_Windows();
    QStringList files_OSX();
    QStringList files_Linux();

    std::optional<QString> isInstalled_Windows();
    std::optional<QString> isInstalled_OSX();
    std::optional<QString> isInstalled_Linux();
    std::optional<QString> receiptVersion_OSX();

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
    std::optional<QString> cachedVersion_;
    int uninstallAttempts_ = 0;
};
