// Fixed file-system locations that differ by OS, in one place. Tests point them at a temporary
// root (setRoot / ScopedRoot): every absolute path is then taken below that root, so fixture
// files such as etc/os-release or usr/bin/gnomesu can be made without touching the machine.
#pragma once

#include <QString>
#include <QStringList>

namespace osPaths {

// The root that absolute paths are taken below; empty (the default) means the real root.
QString root();
void setRoot(const QString &root);

// The path as seen on this machine: unchanged without a root, else below the root. A Windows
// drive path "C:/x" or "C:\x" becomes root + "/C/x".
QString resolve(const QString &absolutePath);

// Linux and macOS locations.
QString etcDir();          // /etc
QString lsbRelease();      // /etc/lsb-release
QString osRelease();       // /etc/os-release
QString initDir();         // /etc/init.d
QString macSystemVersionPlist();  // /System/Library/CoreServices/SystemVersion.plist
QString launchDaemonsDir();       // /Library/LaunchDaemons
QString launchAgentsDir();        // /Library/LaunchAgents

// The elevation wrappers looked for on Linux: the names as they appear in commands.
inline QString gnomesuProgram() { return QStringLiteral("/usr/bin/gnomesu"); }
inline QString gnomeTerminalProgram() { return QStringLiteral("/usr/bin/gnome-terminal"); }

// Default install folders of the product.
QString defaultInstallDir_Windows();  // C:/Program Files/zmt/vexa (not resolved: a Windows path)
QString defaultInstallDir_OSX();      // /Applications/zmt/vexa
QString defaultInstallDir_Linux();    // /usr/local/zmt/vexa

// The installer's own state on this machine (the run journal), kept by root for root:
// /var/lib/vexa-installer on Linux, /var/db/vexa-installer on macOS, C:/ProgramData/Vexa/Installer
// on Windows (as seen on this machine).
QString installerStateDir();

// The product's installed folders for its Python API, where the farm API's core is looked for
// when the installer has none of its own, in the order they are tried (macOS, Linux, Windows,
// Windows 32-bit), as seen on this machine.
QStringList installedApiFolders();

// Sets the root for the lifetime of the object and restores the previous one.
class ScopedRoot {
public:
    explicit ScopedRoot(const QString &root);
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot &) = delete;
    ScopedRoot &operator=(const ScopedRoot &) = delete;

private:
    QString previous_;
};

}  // namespace osPaths
