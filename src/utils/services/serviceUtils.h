// Farm services: the supervisor and the worker as system services (Windows services, launchd
// daemons, init scripts), and the worker as a desktop worker in a user's session.
//
//   Service worker(QStringLiteral("vexa-worker"));
//   const ServiceStates before = worker.states();   // before a package install
//   ...
//   worker.setAutostart(before.autostart);          // and back afterwards
//
// Running status and autostart state are texts; the empty text stands for false.
#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace serviceUtils {

// Running status: "service", "desktop" or empty. Autostart state: also "desktop-all" (Windows: the
// desktop worker starts at every user's login).
inline const QString kService = QStringLiteral("service");
inline const QString kDesktop = QStringLiteral("desktop");
inline const QString kDesktopAll = QStringLiteral("desktop-all");

// "desktop" and "desktop-all" (any state that contains "desktop").
bool isDesktopState(const QString &state);

}  // namespace serviceUtils

// A service's states as recorded before a package install and restored after it.
struct ServiceStates {
    QString serviceName;  // the service's name, without "vexa-"
    bool installed = false;
    QString autostart;    // "service", "desktop", "desktop-all" or empty
    QString running;      // "service", "desktop" or empty
};

class Service {
public:
    // A name such as "worker", "supervisor" or a component name ("vexa-worker"); every "vexa-" is
    // removed. On Windows this initialises COM for the calling thread and opens the WMI connection.
    explicit Service(const QString &name);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // "worker", "supervisor", "core", ...
    const QString &name() const { return name_; }
    // The name each system knows the service by: "vexaworker", "com.zemtrow.worker", "worker";
    // "UNKNOWN" for other names on Windows and macOS.
    QString serviceName() const;

    bool isInstalled();
    // "desktop", "service" or empty. With cache, the last answer when there is one.
    QString isRunning(bool cache = false);
    // The exit status of the init script's status action (LSB: 0 running, 1 not running with a
    // stale pid file, 3 not running, 4 unknown); nothing without an init script (not Linux, or the
    // service is not installed). Read-only.
    std::optional<int> initScriptStatus();
    // method "service" or "desktop"; true when started or already running as asked.
    bool start(const QString &method = serviceUtils::kService);
    // wait is honoured for Windows services only (up to 10 s).
    bool stop(bool wait = false);
    // "service", "desktop", "desktop-all" or empty.
    QString isAutostart();
    // state "service", "desktop", "desktop-all" or empty (switches automatic start off).
    bool setAutostart(const QString &state);
    bool verifyFilePermissionsForDesktopWorker();

    // installed, autostart and running (uncached), for the install worker.
    ServiceStates states();

private:
    bool hasWmi(const char *operation) const;
    bool knownOnWindows() const;

    bool isInstalled_Windows();
    bool isInstalled_OSX();
    bool isInstalled_Linux();

    bool isRunningDesktop();
    bool isRunningService();
    bool isRunningService_Windows();
    bool isRunningService_OSX();
    bool isRunningService_Linux();

    bool startDesktop();
    // Whether a WMI service method's code says the request was delivered; logs a refusal.
    bool deliveredOnWindows(const char *action, int code) const;
    bool startService_Windows();
    bool startService_OSX();
    bool startService_Linux();

    bool stopDesktop();
    bool stopService_Windows(bool wait);
    bool stopService_OSX();
    bool stopService_Linux();

    QString isAutostartDesktop();
    bool isAutostartService_Windows();
    bool isAutostartService_OSX();
    bool isAutostartService_Linux();

    bool setAutostartDesktop(const QString &state);
    bool setAutostartService_Windows(bool on);
    bool setAutostartService_OSX(bool on, const QString &state);
    bool setAutostartService_Linux(bool on);

    QString servicePlistPath() const;
    QString initScriptPath() const;

    QString name_;
    std::optional<QString> runningCache_;
    struct Private;
    std::unique_ptr<Private> d;
};
