// The Windows system interfaces that are not commands, behind one small interface: Windows
// Installer product enumeration, WMI services, processes and user accounts, per-thread COM
// initialisation, shell links, the administrator test and the Windows version.
//
// windowsApi() answers with the real implementation on Windows (windowsApi_win.cpp) and with a
// scriptable stand-in elsewhere, so every _Windows variant runs in tests on Linux. Tests install
// their own stand-in with ScopedWindowsApi and fill its products, services, processes and accounts.
#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace windowsApi {

// Windows Installer results (the values of winerror.h; named apart from its macros). The one
// definition: winPrograms gives the ones it uses their Windows names.
constexpr unsigned kErrorSuccess = 0;
constexpr unsigned kErrorInvalidParameter = 87;
constexpr unsigned kErrorMoreData = 234;
constexpr unsigned kErrorNoMoreItems = 259;
constexpr unsigned kErrorUnknownProduct = 1605;
constexpr unsigned kErrorUnknownProperty = 1608;

// A product code in braces has 38 characters; MsiEnumProductsW wants room for 39.
constexpr int kProductCodeBufferChars = 39;

// The window-show value of a minimised window that is not activated (SW_SHOWMINNOACTIVE).
constexpr int kShowMinNoActive = 7;

struct Service {
    QString name;       // Win32_Service.Name
    QString state;      // "Running", "Stopped", ...
    QString startMode;  // "Auto", "Manual", "Disabled", ...
};

struct Process {
    quint32 processId = 0;
    QString name;            // Win32_Process.Name, e.g. "worker.exe"
    QString commandLine;     // Win32_Process.CommandLine
    QString executablePath;  // Win32_Process.ExecutablePath
};

struct Version {
    int major = 0;
    int minor = 0;
};

struct ShellLink {
    QString path;  // where the .lnk file is saved
    QString target;
    QString arguments;
    QString workingDirectory;
    QString description;
    QString iconPath;
    int iconIndex = 0;
    int showCommand = kShowMinNoActive;
};

class WindowsApi {
public:
    virtual ~WindowsApi() = default;

    // MsiEnumProductsW with a fresh 39-character buffer: the product code at index, or a result
    // such as kErrorNoMoreItems.
    virtual unsigned msiEnumProducts(unsigned index, QString *productCode) = 0;
    // MsiGetProductInfoW with a buffer of *bufferChars characters (terminator included). On
    // kErrorSuccess *value holds the text; on kErrorMoreData the buffer was too small. Either
    // way *bufferChars is set to the value's length without terminator, as the real call does.
    virtual unsigned msiGetProductInfo(const QString &productCode, const QString &property,
                                       int *bufferChars, QString *value) = 0;

    // Per-thread COM initialisation (CoInitialize / CoUninitialize); true when this thread can
    // use COM afterwards.
    virtual bool comInitialize() = 0;
    virtual void comUninitialize() = 0;

    // Whether a connection to the local WMI service can be opened on this thread.
    virtual bool wmiAvailable() = 0;
    // The services whose Name equals name (WMI compares without regard to case).
    virtual QList<Service> servicesNamed(const QString &name) = 0;
    // StartService / StopService of the first service named name: the method's return code, or
    // -1 when there is no such service or the call could not be made.
    virtual int startService(const QString &name) = 0;
    virtual int stopService(const QString &name) = 0;
    // The processes whose Name equals name.
    virtual QList<Process> processesNamed(const QString &name) = 0;
    // Terminate of one process: its return code, or -1 when the call could not be made.
    virtual int terminateProcess(quint32 processId) = 0;
    // The Name of every Win32_UserAccount.
    virtual QStringList userAccountNames() = 0;

    // Creates and saves a shell link. On failure returns false with the reason in *error.
    virtual bool createShellLink(const ShellLink &link, QString *error) = 0;

    // The shell's administrator test (IsUserAnAdmin).
    virtual bool isUserAnAdmin() = 0;
    virtual Version version() = 0;
};

// The implementation in force.
WindowsApi &windowsApi();

// The WMI object path of the service with this Name (Win32_Service's key), for calling its
// methods: Win32_Service.Name="vexaworker", with backslashes and quotes escaped. Built from the
// name rather than read from __PATH, which WMI may leave empty on a partial instance.
QString serviceObjectPath(const QString &name);
// Installs an implementation (not owned); nullptr restores the default.
void setWindowsApi(WindowsApi *api);

class ScopedWindowsApi {
public:
    explicit ScopedWindowsApi(WindowsApi &api);
    ~ScopedWindowsApi();
    ScopedWindowsApi(const ScopedWindowsApi &) = delete;
    ScopedWindowsApi &operator=(const ScopedWindowsApi &) = delete;

private:
    WindowsApi *previous_;
};

// The stand-in: answers from its public data, which tests fill. Thread-safe. Starting and
// stopping a service changes its state; terminating a process removes it; creating a shell link
// writes a small text file at the link's path (so "does the shortcut exist" works on any OS).
class StandInWindowsApi : public WindowsApi {
public:
    struct Product {
        QString code;                       // "{...}"
        QMap<QString, QString> properties;  // property name -> value
    };

    // Scripted state.
    QList<Product> products;
    QList<Service> services;
    QList<Process> processes;
    QStringList accounts;
    bool admin = false;
    Version windowsVersion{10, 0};
    bool wmi = true;
    bool comAvailable = true;
    int serviceStartCode = 0;  // return code of StartService for an existing service
    int serviceStopCode = 0;
    int terminateCode = 0;
    QString shellLinkFailure;  // when not empty, createShellLink fails with this reason

    // What was asked of it.
    struct InfoCall {
        QString productCode;
        QString property;
        int bufferChars = 0;
    };
    QList<InfoCall> infoCalls;
    QList<ShellLink> shellLinks;
    QStringList serviceCalls;  // "start <name>" / "stop <name>"
    QList<quint32> terminated;
    int comInitializeCalls = 0;
    int comUninitializeCalls = 0;

    unsigned msiEnumProducts(unsigned index, QString *productCode) override;
    unsigned msiGetProductInfo(const QString &productCode, const QString &property,
                               int *bufferChars, QString *value) override;
    bool comInitialize() override;
    void comUninitialize() override;
    bool wmiAvailable() override;
    QList<Service> servicesNamed(const QString &name) override;
    int startService(const QString &name) override;
    int stopService(const QString &name) override;
    QList<Process> processesNamed(const QString &name) override;
    int terminateProcess(quint32 processId) override;
    QStringList userAccountNames() override;
    bool createShellLink(const ShellLink &link, QString *error) override;
    bool isUserAnAdmin() override;
    Version version() override;

    // COM initialisations not yet released on the calling thread.
    int comDepthOnThisThread();

private:
    QMutex mutex_;
    QMap<Qt::HANDLE, int> comDepth_;
    int changeService(const QString &name, const QString &state, int code, const char *verb);
};

}  // namespace windowsApi
