#include "utils/platform/windowsApi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>

namespace windowsApi {

#if defined(Q_OS_WIN)
WindowsApi &realWindowsApi();  // windowsApi_win.cpp
#endif

namespace {

// nullptr means the default implementation. The pointer is atomic so an install on one thread is
// seen by others, but keeping the installed object alive is the installer's job.
std::atomic<WindowsApi *> installedApi{nullptr};

WindowsApi &defaultApi()
{
#if defined(Q_OS_WIN)
    return realWindowsApi();
#else
    static StandInWindowsApi standIn;
    return standIn;
#endif
}

}  // namespace

QString serviceObjectPath(const QString &name)
{
    QString escaped = name;
    // Backslashes are escaped before quotes, because escaping quotes first would double the
    // backslash each quote gains. For example, a"b\c becomes a\"b\\c.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("Win32_Service.Name=\"%1\"").arg(escaped);
}

WindowsApi &windowsApi()
{
    // The pointer is loaded once, so the value tested is the value returned even if another thread
    // swaps it in between.
    WindowsApi *api = installedApi.load();
    return api ? *api : defaultApi();
}

void setWindowsApi(WindowsApi *api)
{
    installedApi.store(api);
}

// The previous pointer is exchanged out atomically and restored on destruction. Nested scopes must
// therefore end in reverse order, or an outer scope restores a stale implementation.
ScopedWindowsApi::ScopedWindowsApi(WindowsApi &api)
    : previous_(installedApi.exchange(&api))
{
}

ScopedWindowsApi::~ScopedWindowsApi()
{
    installedApi.store(previous_);
}

unsigned StandInWindowsApi::msiEnumProducts(unsigned index, QString *productCode)
{
    QMutexLocker lock(&mutex_);
    // An index past the end answers kErrorNoMoreItems, which ends a caller's enumeration loop the
    // way the real call does.
    if (index >= unsigned(products.size()))
        return kErrorNoMoreItems;
    const QString code = products.at(int(index)).code;
    // The code plus its terminator must fit the 39-character buffer. A 38-character braced code
    // fits, while a longer scripted code answers kErrorMoreData.
    if (code.size() + 1 > kProductCodeBufferChars)
        return kErrorMoreData;
    *productCode = code;
    return kErrorSuccess;
}

unsigned StandInWindowsApi::msiGetProductInfo(const QString &productCode, const QString &property,
                                              int *bufferChars, QString *value)
{
    QMutexLocker lock(&mutex_);
    // Every call is recorded before the lookup, including failing ones, with the buffer size as
    // the caller passed it.
    infoCalls.append(InfoCall{productCode, property, *bufferChars});
    for (const Product &product : qAsConst(products)) {
        if (product.code.compare(productCode, Qt::CaseInsensitive) != 0)
            continue;
        const auto found = product.properties.constFind(property);
        if (found == product.properties.constEnd())
            return kErrorUnknownProperty;
        const int needed = found.value().size();
        // Worked example: a value "1.0" needs 3+1=4 characters. With a buffer of 4 it succeeds.
        // With 3 it answers kErrorMoreData and sets *bufferChars to 3, so the caller can retry
        // with 4.
        const bool fits = needed + 1 <= *bufferChars;
        *bufferChars = needed;
        if (!fits)
            return kErrorMoreData;
        *value = found.value();
        return kErrorSuccess;
    }
    return kErrorUnknownProduct;
}

bool StandInWindowsApi::comInitialize()
{
    QMutexLocker lock(&mutex_);
    ++comInitializeCalls;
    if (!comAvailable)
        return false;
    // Depth is counted per thread, and only when COM is scripted as available, so a failed
    // initialise leaves nothing to release.
    ++comDepth_[QThread::currentThreadId()];
    return true;
}

void StandInWindowsApi::comUninitialize()
{
    QMutexLocker lock(&mutex_);
    ++comUninitializeCalls;
    const Qt::HANDLE thread = QThread::currentThreadId();
    // An uninitialise without a matching initialise is counted but leaves the depth alone. A
    // thread's entry is removed at zero, so the map holds only threads with open initialisations.
    if (comDepth_.value(thread) > 0 && --comDepth_[thread] == 0)
        comDepth_.remove(thread);
}

int StandInWindowsApi::comDepthOnThisThread()
{
    QMutexLocker lock(&mutex_);
    return comDepth_.value(QThread::currentThreadId());
}

bool StandInWindowsApi::wmiAvailable()
{
    QMutexLocker lock(&mutex_);
    return wmi;
}

QList<Service> StandInWindowsApi::servicesNamed(const QString &name)
{
    QMutexLocker lock(&mutex_);
    QList<Service> found;
    for (const Service &service : qAsConst(services)) {
        if (service.name.compare(name, Qt::CaseInsensitive) == 0)
            found.append(service);
    }
    return found;
}

int StandInWindowsApi::changeService(const QString &name, const QString &state, int code,
                                     const char *verb)
{
    QMutexLocker lock(&mutex_);
    // The call is recorded even when no service has that name.
    serviceCalls.append(QStringLiteral("%1 %2").arg(QLatin1String(verb), name));
    for (Service &service : services) {
        if (service.name.compare(name, Qt::CaseInsensitive) == 0) {
            // A negative scripted code leaves the state unchanged. A name that matches no service
            // gives -1 whatever code is scripted.
            if (code >= 0)
                service.state = state;
            return code;
        }
    }
    return -1;
}

int StandInWindowsApi::startService(const QString &name)
{
    return changeService(name, QStringLiteral("Running"), serviceStartCode, "start");
}

int StandInWindowsApi::stopService(const QString &name)
{
    return changeService(name, QStringLiteral("Stopped"), serviceStopCode, "stop");
}

QList<Process> StandInWindowsApi::processesNamed(const QString &name)
{
    QMutexLocker lock(&mutex_);
    QList<Process> found;
    for (const Process &process : qAsConst(processes)) {
        if (process.name.compare(name, Qt::CaseInsensitive) == 0)
            found.append(process);
    }
    return found;
}

int StandInWindowsApi::terminateProcess(quint32 processId)
{
    QMutexLocker lock(&mutex_);
    terminated.append(processId);
    if (terminateCode >= 0) {
        // Iterating backwards lets removeAt run without skipping the next entry. Every process
        // with that id is removed, and only when the scripted code is not negative.
        for (int i = processes.size() - 1; i >= 0; --i) {
            if (processes.at(i).processId == processId)
                processes.removeAt(i);
        }
    }
    return terminateCode;
}

QStringList StandInWindowsApi::userAccountNames()
{
    QMutexLocker lock(&mutex_);
    return accounts;
}

bool StandInWindowsApi::createShellLink(const ShellLink &link, QString *error)
{
    QMutexLocker lock(&mutex_);
    shellLinks.append(link);
    // The link is recorded even when a scripted failure makes the call fail.
    if (!shellLinkFailure.isEmpty()) {
        *error = shellLinkFailure;
        return false;
    }
    // Missing parent directories are created first. Any failure there shows up as the open
    // failing, with its error string.
    QDir().mkpath(QFileInfo(link.path).absolutePath());
    QFile file(link.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    // A single multi-argument arg substitutes all four values in one pass, so a %1 inside a value
    // is not expanded again. The icon and show fields are not written.
    file.write(QStringLiteral("target=%1\narguments=%2\nworkingDirectory=%3\ndescription=%4\n")
                   .arg(link.target, link.arguments, link.workingDirectory, link.description)
                   .toUtf8());
    return true;
}

bool StandInWindowsApi::isUserAnAdmin()
{
    QMutexLocker lock(&mutex_);
    return admin;
}

Version StandInWindowsApi::version()
{
    QMutexLocker lock(&mutex_);
    return windowsVersion;
}

}  // namespace windowsApi
