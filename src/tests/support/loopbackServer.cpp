/*
 * Starts python3 helper scripts as loopback servers and reads the port each one reports on its
 * first line of output. Also makes a short-lived self-signed certificate with openssl and clears
 * the proxy variables while a guard lives.
 */
#include "tests/support/loopbackServer.h"

#include "tests/support/tempRoot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace testsupport {

QString python3()
{
    const QString debian = QStringLiteral("/usr/bin/python3");
    // Falls back to the bare name, which QProcess looks up on the search path.
    return QFileInfo::exists(debian) ? debian : QStringLiteral("python3");
}

QString downloadSupportScript(const QString &name)
{
    return QDir(sourceDir()).filePath(QStringLiteral("src/tests/support/") + name);
}

LoopbackServer::LoopbackServer(const QString &script, const QStringList &arguments)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // stderr goes through to the test's own output, while stdout stays readable for the port line.
    process_.start(python3(), QStringList{script} + arguments);
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("cannot start " + script.toStdString());
    // Waits up to 15 seconds for one full line, checking every 200 ms, and throws early if the
    // script has exited.
    QDeadlineTimer deadline(15000);
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            throw std::runtime_error("no port from " + script.toStdString());
        process_.waitForReadyRead(200);
    }
    const QByteArray line = process_.readLine().trimmed();
    if (!line.startsWith("PORT "))
        throw std::runtime_error("unexpected first line from " + script.toStdString());
    // mid(5) skips "PORT "; digits that do not parse give port 0.
    port_ = line.mid(5).toInt();
}

LoopbackServer::~LoopbackServer()
{
    // Kills the script and waits up to 5 seconds for it to end.
    process_.kill();
    process_.waitForFinished(5000);
}

bool makeLoopbackCertificate(const QString &dir, QString *certPath, QString *keyPath)
{
    *certPath = QDir(dir).filePath(QStringLiteral("cert.pem"));
    *keyPath = QDir(dir).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // Both paths are set before openssl runs, so they hold values even on failure. -nodes leaves
    // the key unencrypted, the certificate lasts one day, and the IP subjectAltName lets clients
    // verify 127.0.0.1.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   *keyPath, QStringLiteral("-out"), *certPath, QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit
           && openssl.exitCode() == 0;
}

NoProxyGuard::NoProxyGuard()
{
    for (const char *name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"}) {
        // Only variables that are set are saved, so the destructor restores exactly those; both
        // spellings are cleared because programs may read either.
        if (qEnvironmentVariableIsSet(name)) {
            saved_.append({QByteArray(name), qgetenv(name)});
            qunsetenv(name);
        }
    }
}

NoProxyGuard::~NoProxyGuard()
{
    for (const auto &entry : saved_)
        qputenv(entry.first.constData(), entry.second);
}

}  // namespace testsupport
