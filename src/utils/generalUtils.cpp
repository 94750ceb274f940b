/*
 * Gathers host-level helpers: running commands with or without elevation, quoting and splitting
 * command lines, temporarily removing environment variables, and flattening variant maps. It also
 * covers MD5 digests, Windows startup and configuration folders, Windows shortcuts, the installing
 * user's name, and an OS name/version/architecture triple with its manifest key. Public functions
 * choose a per-OS helper from the anonymous namespace through platform::current().
 * runSudoSystemCommand links several of these: an optional plain attempt, then elevatedCommand,
 * which can throw through shellSplit, and then runSystemCommand on the wrapped argument list.
 */
#include "utils/generalUtils.h"

#include "utils/commonUtils.h"
#include "utils/digestCache.h"
#include "utils/log.h"
#include "utils/osPaths.h"
#include "utils/platform.h"
#include "utils/windowsApi.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSysInfo>
#include <stdexcept>

#if !defined(Q_OS_WIN)
#include <pwd.h>
#include <unistd.h>
#endif

namespace generalUtils {

namespace {

// ---- elevation wrappers -------------------------------------------------------------------

QStringList sudoCommand_OSX(const QString &command)
{
    // The whole command travels as one AppleScript string literal escaped by appleScriptString, so
    // it is never split into words.
    return {QStringLiteral("/usr/bin/osascript"), QStringLiteral("-e"),
            appleScriptSudoStatement(command)};
}

QStringList sudoCommand_Linux(const QString &command)
{
    // The first choice receives the split words as its own arguments. The terminal choice receives
    // "sudo " plus the raw command as a single -e argument. Splitting can throw
    // std::invalid_argument.
    if (QFileInfo::exists(osPaths::resolve(osPaths::gnomesuProgram())))
        return QStringList{osPaths::gnomesuProgram()} + shellSplit(command);
    if (QFileInfo::exists(osPaths::resolve(osPaths::gnomeTerminalProgram()))) {
        return {osPaths::gnomeTerminalProgram(), QStringLiteral("--window"),
                QStringLiteral("--hide-menubar"), QStringLiteral("-t"),
                QStringLiteral("Vexa sudo terminal - close after use"), QStringLiteral("-e"),
                QStringLiteral("sudo ") + command};
    }
    // This last fallback has no existence check; it runs sudo with the split command in a window
    // that stays open.
    return QStringList{QStringLiteral("xterm"), QStringLiteral("-T"),
                       QStringLiteral("VEXA ACTION: %1 - Close after use").arg(command),
                       QStringLiteral("-hold"), QStringLiteral("-e"), QStringLiteral("sudo")}
           + shellSplit(command);
}

// Every platform other than macOS and Linux logs an error and yields nullopt.
std::optional<QStringList> elevatedCommand(const QString &command)
{
    switch (platform::current()) {
    case platform::Os::MacOS: return sudoCommand_OSX(command);
    case platform::Os::Linux: return sudoCommand_Linux(command);
    default: break;
    }
    VLOG_ERROR(QStringLiteral("Cannot run sudo command for platform '%1'")
                   .arg(platform::name(platform::current())));
    return std::nullopt;
}

// ---- environment ----------------------------------------------------------------------------

// An environment variable looked up without regard to case, as Windows does.
QString environmentValue(const QString &name)
{
    // For example, asking for "Path" finds a key "PATH". The first key in keys() order that
    // matches wins, and no match gives an empty string.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return env.value(key);
    }
    return QString();
}

// ---- Windows folders ------------------------------------------------------------------------

QString joinWindows(QString base, const QString &rest)
{
    // For example, "C:\\ProgramData" and "zmt\\vexa" give "C:\\ProgramData\\zmt\\vexa". An empty
    // base gets no separator, so only rest is returned.
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('\\')) && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('\\');
    return base + rest;
}

// The home folder of a named user as "~user" expands on Windows: the installer's own home for
// the installer's own user (or no name), else the folder of that name beside it.
QString windowsHome(const QString &user)
{
    // USERPROFILE is tried first, then HOMEDRIVE plus HOMEPATH. QDir::homePath() is used only when
    // HOMEPATH is empty, and then the drive is ignored.
    QString home = environmentValue(QStringLiteral("USERPROFILE"));
    if (home.isEmpty()) {
        const QString drive = environmentValue(QStringLiteral("HOMEDRIVE"));
        const QString path = environmentValue(QStringLiteral("HOMEPATH"));
        home = path.isEmpty() ? QDir::homePath() : drive + path;
    }
    if (user.isEmpty() || user == environmentValue(QStringLiteral("USERNAME")))
        return home;
    // Trailing separators are stripped so that the cut below finds the parent folder and not the
    // end of the string.
    QString parent = home;
    while (parent.endsWith(QLatin1Char('\\')) || parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    const int cut = qMax(parent.lastIndexOf(QLatin1Char('\\')), parent.lastIndexOf(QLatin1Char('/')));
    if (cut >= 0 && parent.mid(cut + 1) == user)
        return home;
    // When home has no separator, the base is empty and the user name alone is returned.
    return joinWindows(cut >= 0 ? parent.left(cut) : QString(), user);
}

std::optional<QString> getWindowsStartupFolder_Windows(const QString &user, bool allUsers)
{
    QString parent;
    // Major versions below 6 use the older per-user and all-users folder layout. Later versions
    // use ProgramData or the roaming AppData folder.
    if (windowsApi::windowsApi().version().major < 6) {
        parent = allUsers ? QStringLiteral("c:\\documents and settings\\all users")
                          : windowsHome(user);
    } else if (allUsers) {
        QString programData = environmentValue(QStringLiteral("programdata"));
        if (programData.isEmpty())
            programData = QStringLiteral("C:\\ProgramData");
        parent = joinWindows(programData, QStringLiteral("Microsoft\\Windows"));
    } else {
        parent = joinWindows(windowsHome(user), QStringLiteral("AppData\\Roaming\\Microsoft\\Windows"));
    }
    // For example, allUsers on a newer version with programdata unset gives
    // "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup".
    return joinWindows(parent, QStringLiteral("Start Menu\\Programs\\Startup"));
}

QString getConfDir_Windows()
{
    // On older versions the configuration folder is the windir folder itself, with no subfolder.
    if (windowsApi::windowsApi().version().major < 6)
        return environmentValue(QStringLiteral("windir"));
    QString programData = environmentValue(QStringLiteral("ProgramData"));
    if (programData.isEmpty())
        programData = QStringLiteral("C:\\ProgramData");
    return joinWindows(programData, QStringLiteral("zmt\\vexa"));
}

// ---- host naming ----------------------------------------------------------------------------

QString macProductVersion()
{
    QFile plist(osPaths::macSystemVersionPlist());
    if (plist.open(QIODevice::ReadOnly)) {
        // Whitespace is allowed around the key and the value, and the lazy capture leaves trailing
        // spaces out. For example, "<string> 13.4.1 </string>" captures "13.4.1".
        static const QRegularExpression rx(
            QStringLiteral("<key>\\s*ProductVersion\\s*</key>\\s*<string>\\s*([^<]*?)\\s*</string>"));
        const QRegularExpressionMatch match = rx.match(QString::fromUtf8(plist.readAll()));
        if (match.hasMatch())
            return match.captured(1);
    }
#if defined(Q_OS_MACOS)
    // The QSysInfo fallback applies only in macOS builds and only when osPaths::root() is empty.
    // Any other case yields an empty version.
    if (osPaths::root().isEmpty())
        return QSysInfo::productVersion();
#endif
    return QString();
}

HostTriple getOSNameAndVersion_OSX()
{
    // Only the major part is kept: "13.4.1" becomes "13", and an empty version stays empty.
    return HostTriple{QStringLiteral("MACOS"), macProductVersion().section(QLatin1Char('.'), 0, 0),
                      QStringLiteral("universal")};
}

HostTriple getOSNameAndVersion_Windows()
{
    return HostTriple{QStringLiteral("WIN32"), QStringLiteral("5.0"),
                      platform::is64BitProgram() ? QStringLiteral("x64") : QStringLiteral("x86")};
}

HostTriple getOSNameAndVersion_Linux()
{
    const commonUtils::Distribution distribution = commonUtils::linux_distribution();
    const QString name = commonUtils::mapLinuxName(
        distribution.name, commonUtils::readOsRelease().value(QStringLiteral("ID")));
    QString architecture = platform::is64BitProgram() ? QStringLiteral("x86_64") : QStringLiteral("i686");
    // Debian-family names report a 64-bit program as "amd64". A 32-bit program stays "i686" for
    // every distribution.
    if (commonUtils::isDebianFamilyName(name) && architecture == QLatin1String("x86_64"))
        architecture = QStringLiteral("amd64");
    return HostTriple{name, distribution.version, architecture};
}

}  // namespace

// ---- running commands -------------------------------------------------------------------------

std::optional<CommandResult> runSystemCommand(const Command &command, const RunOptions &options)
{
    VLOG_DEBUG(QStringLiteral("running system command: %1").arg(command.display()));
    CommandRequest request;
    request.command = command;
    request.nowait = options.nowait;
    request.shell = options.shell;
    request.env = options.env;
    request.alternate = options.alternate;
    // A runner that gives no result is passed on as nullopt, without the status log.
    const std::optional<CommandResult> result = commandRunner().run(request);
    if (!result)
        return std::nullopt;
    VLOG_DEBUG(QStringLiteral("system command '%1' exited with status %2")
                   .arg(command.display())
                   .arg(result->status));
    return result;
}

std::optional<CommandResult> runSystemCommand(const QStringList &args, const RunOptions &options)
{
    return runSystemCommand(Command::fromArgs(args), options);
}

std::optional<CommandResult> runSystemCommand(const QString &text, const RunOptions &options)
{
    return runSystemCommand(Command::fromText(text), options);
}

CommandResult runSudoSystemCommand(const QString &command, bool tryWithoutSudo)
{
    if (tryWithoutSudo) {
        VLOG_DEBUG(QStringLiteral("Trying without sudo first: '%1'").arg(command));
        const CommandResult plain = *runSystemCommand(command);
        // Only status 0 counts as success. Any other status moves on to the elevated attempt.
        if (plain.status == 0) {
            VLOG_DEBUG(QStringLiteral("Success without sudo"));
            return plain;
        }
    }
    std::optional<QStringList> elevated;
    // On Linux the wrapper splits the command, which throws std::invalid_argument on an unclosed
    // quote or a trailing backslash. That error becomes status 1 with empty output.
    try {
        elevated = elevatedCommand(command);
    } catch (const std::invalid_argument &error) {
        VLOG_ERROR(QStringLiteral("Cannot split command '%1': %2")
                       .arg(command, QString::fromUtf8(error.what())));
        return CommandResult{1, QString(), QString()};
    }
    // An unsupported platform also reports status 1 with empty output instead of running anything.
    if (!elevated)
        return CommandResult{1, QString(), QString()};
    return *runSystemCommand(*elevated);
}

std::optional<QStringList> sudoCommand(const QString &command)
{
    return elevatedCommand(command);
}

QString appleScriptString(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again. For example, a"b\c becomes "a\"b\\c".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString appleScriptSudoStatement(const QString &command)
{
    return QStringLiteral("set x to do shell script ") + appleScriptString(command)
           + QStringLiteral(" with administrator privileges");
}

// ---- quoting ----------------------------------------------------------------------------------

QString shellQuote(const QString &value)
{
    // An empty argument needs explicit quotes, or it would disappear from the joined command line.
    if (value.isEmpty())
        return QStringLiteral("''");
    static const QRegularExpression unsafe(QStringLiteral("[^\\w@%+=:,./-]"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // The pattern allows letters, digits, underscore and @%+=:,./-. For example, "a-b.txt" stays
    // as is, while "a b" becomes 'a b'.
    bool plain = !unsafe.match(value).hasMatch();
    // \w admits letters beyond ASCII; keep only ASCII words unquoted.
    for (const QChar c : value)
        plain = plain && c.unicode() < 128;
    if (plain)
        return value;
    QString quoted = value;
    // Each single quote closes the quoting, adds a double-quoted quote and reopens it. For
    // example, it's becomes 'it'"'"'s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellJoin(const QStringList &values)
{
    QStringList quoted;
    quoted.reserve(values.size());
    for (const QString &value : values)
        quoted.append(shellQuote(value));
    return quoted.join(QLatin1Char(' '));
}

QString windowsQuote(const QString &value)
{
    // Empty values and values with whitespace, a double quote or any of &|<>^%!() get quoted.
    // Others are returned unchanged.
    static const QRegularExpression special(QStringLiteral("[\\s\"&|<>^%!()]"));
    if (!value.isEmpty() && !special.match(value).hasMatch())
        return value;
    // Inside quotes cmd.exe takes everything literally except quotes and %; both are written with
    // the quoting suspended and a caret escape, which cmd removes before the program splits its
    // command line. Backslashes before a quote are doubled for CommandLineToArgvW.
    QString quoted;
    // Backslashes are held back and counted, because how many to write depends on whether a quote
    // follows them.
    int backslashes = 0;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // For example, a"b becomes "a"\^""b". A backslash directly before a quote is written
            // twice, so x\" turns into "x\\"\^""".
            quoted += QString(backslashes * 2, QLatin1Char('\\')) + QLatin1String("\"\\^\"\"");
        } else {
            quoted += QString(backslashes, QLatin1Char('\\'));
            if (c == QLatin1Char('%'))
                quoted += QLatin1String("\"^%\"");
            else
                quoted += c;
        }
        // The count is reset after any character that is not a backslash, so only backslashes
        // directly before a character are affected.
        backslashes = 0;
    }
    // Trailing backslashes go after the closing quote so they cannot escape it.
    return QLatin1Char('"') + quoted + QLatin1Char('"') + QString(backslashes, QLatin1Char('\\'));
}

QStringList shellSplit(const QString &text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    // inWord is tracked apart from the text, so a quoted empty string such as '' still yields an
    // empty word.
    enum class State { Plain, Single, Double } state = State::Plain;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (state) {
        case State::Plain:
            if (c.isSpace()) {
                if (inWord)
                    words.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                state = State::Single;
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                state = State::Double;
                inWord = true;
            } else if (c == QLatin1Char('\\')) {
                // A backslash outside quotes takes the next character literally. A backslash at
                // the very end throws.
                if (++i >= text.size())
                    throw std::invalid_argument("No escaped character");
                word += text.at(i);
                inWord = true;
            } else {
                word += c;
                inWord = true;
            }
            break;
        case State::Single:
            if (c == QLatin1Char('\''))
                state = State::Plain;
            else
                word += c;
            break;
        case State::Double:
            if (c == QLatin1Char('"')) {
                state = State::Plain;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()
                       && QStringLiteral("\\\"$`\n").contains(text.at(i + 1))) {
                word += text.at(++i);
            } else {
                word += c;
            }
            break;
        }
    }
    // For example, a 'b c' "" splits into a, "b c" and an empty word, while a 'b throws.
    if (state != State::Plain)
        throw std::invalid_argument("No closing quotation");
    if (inWord)
        words.append(word);
    return words;
}

// ---- environment ------------------------------------------------------------------------------

EnvironmentCache environ_pop(const QStringList &names)
{
    // The removed values are returned so that environ_push can restore them. Names that were not
    // set are left out, so they stay unset after the push.
    EnvironmentCache cache;
    for (const QString &name : names) {
        const QByteArray key = name.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData()))
            continue;
        cache.insert(name, qEnvironmentVariable(key.constData()));
        qunsetenv(key.constData());
    }
    return cache;
}

void environ_push(const EnvironmentCache &cache)
{
    // Both names and values are converted with the local 8-bit encoding.
    for (auto it = cache.constBegin(); it != cache.constEnd(); ++it)
        qputenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit());
}

QVariantMap convertDict(const QVariantMap &mapping)
{
    QVariantMap converted;
    for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it) {
        const QVariant &value = it.value();
        // Nested maps are converted recursively. Hashes become sorted maps first, and then are
        // converted the same way.
        switch (int(value.type())) {
        case QMetaType::QVariantMap:
            converted.insert(it.key(), convertDict(value.toMap()));
            break;
        case QMetaType::QVariantHash: {
            QVariantMap nested;
            const QVariantHash hash = value.toHash();
            for (auto h = hash.constBegin(); h != hash.constEnd(); ++h)
                nested.insert(h.key(), h.value());
            converted.insert(it.key(), convertDict(nested));
            break;
        }
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            // The listed types are kept as they are. Lists are not walked, so maps inside a list
            // are not converted.
            converted.insert(it.key(), value);
            break;
        default:
            // A list whose type id differs from the cases above is still kept. Any other value is
            // replaced by its toString(), which is empty for types with no string conversion.
            if (value.userType() == qMetaTypeId<QVariantList>())
                converted.insert(it.key(), value);
            else
                converted.insert(it.key(), value.toString());
            break;
        }
    }
    return converted;
}

// ---- files and folders ------------------------------------------------------------------------

std::optional<QString> md5sum(const QString &path)
{
    // A missing file gives nullopt. A file that exists but cannot be opened or read throws
    // std::runtime_error.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // A digest taken while the file was being written counts while the file is unchanged.
    if (std::optional<QString> known = digestCache::lookup(path))
        return known;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read '%1': %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The file is read in 8192-byte blocks, so large files are never held in memory whole.
    constexpr qint64 kBlock = 128 * 64;
    while (true) {
        const QByteArray block = file.read(kBlock);
        // An empty block means either end of file or a read error, and the error code tells the
        // two apart.
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw std::runtime_error(QStringLiteral("cannot read '%1': %2")
                                             .arg(path, file.errorString())
                                             .toStdString());
            break;
        }
        hash.addData(block);
    }
    // The result is the 32-character lowercase hex form of the digest.
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> getWindowsStartupFolder(const QString &user, bool allUsers)
{
    if (platform::current() != platform::Os::Windows)
        return std::nullopt;
    return getWindowsStartupFolder_Windows(user, allUsers);
}

bool createWindowsShortcut(const QString &shortcutPath, const QString &targetPath,
                           const QString &arguments, const QString &workingDirectory,
                           const QString &description)
{
    // The suffix check is case-sensitive, so a path ending in ".LNK" throws.
    if (!shortcutPath.endsWith(QLatin1String(".lnk")))
        throw std::invalid_argument("The shortcut path has to end with .lnk for the extension");
    windowsApi::ShellLink link;
    link.path = shortcutPath;
    link.target = targetPath;
    link.arguments = arguments;
    link.workingDirectory = workingDirectory;
    link.description = description;
    // The shortcut uses the first icon of its target.
    link.iconPath = targetPath;
    link.iconIndex = 0;
    link.showCommand = windowsApi::kShowMinNoActive;
    QString error;
    if (!windowsApi::windowsApi().createShellLink(link, &error))
        VLOG_WARNING(QStringLiteral("Failed to create the Windows shortcut \"%1\": %2")
                         .arg(shortcutPath, error));
    // Success is judged by whether the shortcut file exists afterwards. A failure reported by the
    // API is only logged.
    return QFileInfo::exists(shortcutPath);
}

QString getConfDir()
{
    if (platform::current() == platform::Os::Windows)
        return getConfDir_Windows();
    return osPaths::etcDir();
}

QString getVxConfPath()
{
    if (platform::current() == platform::Os::Windows)
        return joinWindows(getConfDir(), QStringLiteral("vx.conf"));
    // Outside Windows the file name is joined with a forward slash.
    return getConfDir() + QStringLiteral("/vx.conf");
}

QString installingUser()
{
    // SUDO_USER and VEXA_INSTALLER_USER are checked before the login-name variables. Under sudo,
    // this reports the invoking user rather than root.
    for (const char *variable : {"SUDO_USER", "VEXA_INSTALLER_USER"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    for (const char *variable : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
#if !defined(Q_OS_WIN)
    // The last fallback outside Windows is the passwd entry of the effective user id. With no
    // entry the result is empty.
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    return QString();
}

QProcessEnvironment environmentWithoutPython()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
        // Any variable whose name contains "python" in any case is removed, such as PYTHONPATH or
        // MY_PYTHON_HOME.
        if (key.contains(QLatin1String("python"), Qt::CaseInsensitive))
            env.remove(key);
    }
    return env;
}

// ---- host naming ------------------------------------------------------------------------------

std::optional<HostTriple> getOSNameAndVersion()
{
    switch (platform::current()) {
    case platform::Os::MacOS: return getOSNameAndVersion_OSX();
    case platform::Os::Windows: return getOSNameAndVersion_Windows();
    case platform::Os::Linux: return getOSNameAndVersion_Linux();
    // An unrecognised OS has no triple and gives nullopt.
    case platform::Os::Other: break;
    }
    return std::nullopt;
}

QString manifestOsKey(const HostTriple &host)
{
    // Only the first two version parts are kept. For example, "10.15.7" gives "10.15", and a host
    // MACOS/"13"/universal gives the key "MACOS-13-universal".
    const QString version = host.version.split(QLatin1Char('.')).mid(0, 2).join(QLatin1Char('.'));
    return host.name + QLatin1Char('-') + version + QLatin1Char('-') + host.architecture;
}

QString currentManifestOsKey()
{
    const std::optional<HostTriple> host = getOSNameAndVersion();
    // With no host triple, the key is "--", the shape of the key with every part empty.
    return host ? manifestOsKey(*host) : QStringLiteral("--");
}

}  // namespace generalUtils
