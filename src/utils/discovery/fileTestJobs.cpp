/*
 * Builds command-line test jobs that check whether a farm host can read a chosen file or write
 * into a chosen directory, and submits them with logging. The path in each command is quoted for
 * either a POSIX shell or Windows cmd, and the shell is picked from the operating system this code
 * runs on. The other helpers find this machine among the farm's hosts, read its worker mode from a
 * comma-separated property text, and compose the explanation shown before the user picks a path.
 */
#include "utils/discovery/fileTestJobs.h"

#include "utils/base/log.h"
#include "utils/base/platform.h"
#include "vx/literal.h"

#include <QDir>

namespace fileTestJobs {

namespace {

const QString kWriteTestFile = QStringLiteral("Vexa_test_file.txt");

// Every test job gets hosts limited to the one farm host, priority 1 and the given user. Its title
// is "Test (<kind>) job for <host>", and the command line sits under the "cmdline" key.
vx::Job commandJob(const QString &kind, const QString &farmHostName, const QString &userName,
                   const QString &commandLine)
{
    return vx::Job({{QStringLiteral("hosts"), farmHostName},
                    {QStringLiteral("priority"), 1},
                    {QStringLiteral("user"), userName}},
                   QStringLiteral("Test (%1) job for ").arg(kind) + farmHostName, QStringLiteral("cmdline"),
                   {{QStringLiteral("cmdline"), commandLine}});
}

}  // namespace

Shell thisMachineShell()
{
    // The shell follows the machine running this code; every operating system other than Windows
    // gets Posix.
    return platform::current() == platform::Os::Windows ? Shell::WindowsCmd : Shell::Posix;
}

QString quotedPath(const QString &path, Shell shell)
{
    // Worked examples: on POSIX, a$b"c becomes "a\$b\"c". On cmd, 50%off becomes "50"^%"off",
    // where the quote is closed, ^% escapes the percent sign outside it, and the quote is
    // reopened.
    QString quoted(QLatin1Char('"'));
    for (const QChar c : path) {
        if (shell == Shell::Posix) {
            // Inside double quotes a POSIX shell still expands $ and `, and \ escapes " and itself.
            if (c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        } else if (c == QLatin1Char('%') || c == QLatin1Char('!') || c == QLatin1Char('"')) {
            // cmd expands %VAR% (and !VAR! when delayed expansion is on) even inside quotes, where
            // ^ escapes nothing: the character is escaped between a closed and a reopened quote.
            quoted += QStringLiteral("\"^") + c + QLatin1Char('"');
        } else {
            quoted += c;
        }
    }
    return quoted + QLatin1Char('"');
}

QString readCommand(const QString &filePath, Shell shell)
{
    const QString lister = shell == Shell::WindowsCmd ? QStringLiteral("dir") : QStringLiteral("ls");
    return lister + QLatin1Char(' ') + quotedPath(filePath, shell);
}

QString writeCommand(const QString &directory, Shell shell)
{
    const QChar separator = shell == Shell::WindowsCmd ? QLatin1Char('\\') : QLatin1Char('/');
    QString target = directory;
    // A trailing '/' also counts as a separator, so "C:/share/" on cmd gets no extra backslash;
    // "/mnt/share" becomes "/mnt/share/Vexa_test_file.txt".
    if (!target.endsWith(separator) && !target.endsWith(QLatin1Char('/')))
        target += separator;
    target += kWriteTestFile;
    // The echo redirection creates or overwrites the test file; nothing here removes it
    // afterwards.
    return QStringLiteral("echo \"This file is writable\" > ") + quotedPath(target, shell);
}

vx::Job readJob(const QString &farmHostName, const QString &userName, const QString &filePath, Shell shell)
{
    return commandJob(QStringLiteral("read"), farmHostName, userName, readCommand(filePath, shell));
}

vx::Job writeJob(const QString &farmHostName, const QString &userName, const QString &directory, Shell shell)
{
    return commandJob(QStringLiteral("write"), farmHostName, userName, writeCommand(directory, shell));
}

std::optional<vx::Host> findThisHost(const QList<vx::Host> &hosts, const QString &hostName,
                                     const QStringList &localAddresses)
{
    // Returns the first host that matches, by name only when hostName is non-empty (so an empty
    // name never matches an unnamed host), or by an address listed in localAddresses.
    for (const vx::Host &host : hosts) {
        const QString name = host.value(QStringLiteral("name")).toString();
        if ((!hostName.isEmpty() && name == hostName)
            || localAddresses.contains(host.value(QStringLiteral("address")).toString()))
            return host;
    }
    return std::nullopt;
}

QMap<QString, QString> parseProperties(const QString &text)
{
    QMap<QString, QString> properties;
    if (text.trimmed().isEmpty())
        return properties;
    for (const QString &pair : text.split(QLatin1Char(','))) {
        const int equals = pair.indexOf(QLatin1Char('='));
        // A pair with no '=' or nothing before it discards the whole map: "a=1,b" and "a=1," both
        // give an empty map, not {a:1}.
        if (equals <= 0)
            return {};
        // Only the first '=' splits, so a value may contain more; a repeated key keeps its last
        // value.
        properties.insert(pair.left(equals).trimmed(), pair.mid(equals + 1).trimmed());
    }
    return properties;
}

QString workerMode(const vx::Host &host)
{
    const QMap<QString, QString> properties = parseProperties(host.value(QStringLiteral("properties")).toString());
    // A missing or malformed property text falls back to "service".
    return properties.value(QStringLiteral("host.worker_mode"), QStringLiteral("service"));
}

QString explanation(const QString &mode, const QVariantMap &workerConfig, const QString &loginName)
{
    // Any mode other than "service" gets the logged-in-user text.
    if (mode != QLatin1String("service")) {
        return QStringLiteral("the worker will run jobs as and inherit the permissions of the logged in user. It "
                              "follows, then, that this computer must always have a user logged in for it to run "
                              "Vexa jobs. ");
    }
    if (workerConfig.value(QStringLiteral("proxy_execution_mode")).toString() == QLatin1String("proxy")) {
        // The proxy account name defaults to "vexaproxy" when the worker configuration has none.
        const QString account = workerConfig.value(QStringLiteral("proxy_account"), QStringLiteral("vexaproxy")).toString();
        return QStringLiteral("the worker will run jobs as the proxy user '%1', which will not necessarily log in.  "
                              "As such, permissions may need to be explicitly set for this user in Vexa in order "
                              "for jobs to access the file server. ")
            .arg(account);
    }
    return QStringLiteral("the worker will run jobs as and inherit the permissions of the submitting user (which, "
                          "for this test, is '%1'). The submitting user will not necessarily log in to run the job, "
                          "therefore any permissions triggered by login will not be available to the service user "
                          "and therefore Vexa.")
        .arg(loginName);
}

QString permissionsText(const QString &mode, const QString &explanation, Kind kind)
{
    const QString request = kind == Kind::Read
        ? QStringLiteral("In the following dialog, please select any existing file on your central file server that "
                         "we can test read access by this worker with the currently selected execution mode.")
        : QStringLiteral("In the following dialog, please select a DIRECTORY on your central file server to which "
                         "we can write a file to test write access by this worker with the currently selected "
                         "execution mode.");
    // The second arg fills %1 with the mode and %2 with the explanation.
    return QStringLiteral("Vexa is designed to work with a central file server. All input files (project files, "
                          "textures, scripts, etc.) and all output paths must be visible to all render nodes on the "
                          "farm using the same path per operating system. \n")
        + QStringLiteral("This worker is running in %1 mode, therefore %2").arg(mode, explanation)
        + QStringLiteral("\n\n") + request;
}

testJobs::Submission submit(const vx::Job &job)
{
    // The job is logged as a literal before it is sent; the outcome is returned whether or not it
    // succeeded, and the caller tells the two apart by whether id is set.
    VLOG_INFO(QStringLiteral("going to submit job: %1").arg(vx::literal(QVariantMap(job))));
    const testJobs::Submission outcome = testJobs::submitJob(job);
    if (outcome.id) {
        VLOG_INFO(QStringLiteral("submitted job %1").arg(*outcome.id));
    } else {
        VLOG_ERROR(QStringLiteral("Error submitting job"));
        VLOG_DEBUG(outcome.error);
    }
    return outcome;
}

}  // namespace fileTestJobs
