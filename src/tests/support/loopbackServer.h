// Real servers on loopback for the download tests: the python3 scripts beside this file, started per
// test suite on a free port that the server picks itself and reports, and stopped on destruction.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QByteArray>
#include <QList>
#include <QPair>

namespace testsupport {

// Debian's python3 (which carries python3-pyftpdlib) when present, else the one on the search path.
QString python3();
QString downloadSupportScript(const QString &name);

class LoopbackServer {
public:
    // Runs python3 with the script and arguments and waits for its "PORT <n>" line. Throws
    // std::runtime_error when the server does not come up.
    LoopbackServer(const QString &script, const QStringList &arguments);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 made with openssl in dir; returns false when openssl fails.
bool makeLoopbackCertificate(const QString &dir, QString *certPath, QString *keyPath);

// Clears the proxy variables while it lives, so loopback requests go straight to the test server.
class NoProxyGuard {
public:
    NoProxyGuard();
    ~NoProxyGuard();

private:
    QList<QPair<QByteArray, QByteArray>> saved_;
};

}  // namespace testsupport
