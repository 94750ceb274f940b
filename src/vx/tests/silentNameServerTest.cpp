// A ping of a host name whose name server never answers, with the system's own resolver: it must
// give up at the client time-out, not wait out the resolver. Run as root in a private mount and
// network namespace (unshare), where /etc/resolv.conf names a silent server on the namespace's own
// loopback; nothing of the machine changes and no query leaves the namespace.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The resolver waits 30 s for the silent server; the ping must be over long before `timeout 10`.
const char *const kScript = R"(
ip link set lo up || exit 90
mount --bind "$WORK/resolv.conf" /etc/resolv.conf || exit 91
"$PYTHON" -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
s.settimeout(1)
open(sys.argv[1] + "/listening", "w").close()
started = time.time()
while time.time() - started < 40:
    try:
        s.recvfrom(4096)
        open(sys.argv[1] + "/queried", "w").close()
    except socket.timeout:
        pass
' "$WORK" &
server=$!
for i in 1 2 3 4 5 6 7 8 9 10; do [ -e "$WORK/listening" ] && break; sleep 0.2; done
VX_CORE_TIMEOUT_MS=300 VX_CONF="$WORK/vx.conf" timeout 10 "$EXAMPLE" slow.farm.test
status=$?
kill $server
exit $status
)";

}  // namespace

TEST(SilentNameServer, PingGivesUpAtTheClientTimeOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount and network namespace";
    for (const char *tool : {"unshare", "ip", "timeout"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QFile resolv(work.filePath(QStringLiteral("resolv.conf")));
    ASSERT_TRUE(resolv.open(QIODevice::WriteOnly));
    resolv.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    resolv.close();

    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WORK"), work.path());
    environment.insert(QStringLiteral("EXAMPLE"), QStringLiteral(VX_EXAMPLE_PROGRAM));
    // Debian's python3 when there is one (a pyenv shim may not start in the namespace).
    environment.insert(QStringLiteral("PYTHON"), QFile::exists(QStringLiteral("/usr/bin/python3"))
                                                     ? QStringLiteral("/usr/bin/python3")
                                                     : QStringLiteral("python3"));
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("/bin/sh"),
                                          QStringLiteral("-c"), QString::fromLatin1(kScript)});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString output = QString::fromUtf8(run.readAll());
    ASSERT_LT(run.exitCode(), 90) << "the namespace could not be set up: " << output.toStdString();
    EXPECT_NE(run.exitCode(), 124) << "the ping waited for the name server";
    EXPECT_EQ(run.exitCode(), 2) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("No supervisor answered."))) << output.toStdString();
    // The lookup really went to the silent server (else the test proves nothing).
    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("queried"))));
}
