// Kickstart files on disk: reading a registration, writing one, and the names and places of the
// files the install page saves.
#include "utils/core/kickstart.h"

#include "utils/base/boundedFile.h"
#include "utils/base/log.h"
#include "utils/core/kickstartValues.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/pyValue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace kickstart {

namespace {

// The size limit readRegistration passes to boundedFile: 1 << 20 bytes, that is 1 MiB.
constexpr qint64 kMaxFileBytes = 1 << 20;

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// The text written for one kickstart value. Absent or null becomes an empty text, a boolean
// becomes python's True or False, and a string list, list or tuple is written in the
// component-list form using each item's toString. Anything else is written as its own text.
QString valueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.userType() == QMetaType::QStringList)
        return registration::componentListText(value.toStringList());
    if (value.userType() == QMetaType::QVariantList || pyvalue::isTuple(value)) {
        QStringList names;
        for (const QVariant &item : pyvalue::sequenceItems(value))
            names << item.toString();
        return registration::componentListText(names);
    }
    return value.toString();
}

// The mapping itself, or the one under `vars`.
Registration mappingFrom(const QVariant &top)
{
    // loadPickle gives a pyvalue::Mapping for a mapping with any key that is not a text, so that
    // case gets its own message before the general QVariantMap test.
    if (pyvalue::isMapping(top))
        throw Error("the kickstart mapping has keys that are not texts");
    if (top.userType() != QMetaType::QVariantMap)
        throw Error("the kickstart does not hold a mapping");
    const QVariantMap map = top.toMap();
    const auto vars = map.constFind(QStringLiteral("vars"));
    // Without a `vars` key the top mapping is the registration. With one, only the inner mapping
    // is used and the outer keys are dropped.
    if (vars == map.constEnd())
        return map;
    if (vars->userType() != QMetaType::QVariantMap)
        throw Error("the kickstart's 'vars' entry is not a mapping with text keys");
    return vars->toMap();
}

// The registration with its component lists checked and in their written text form. A list that
// cannot be read makes the kickstart unusable: reading it as "no components" would turn the run
// into a success that did nothing.
Registration checkedComponentLists(Registration reg)
{
    // Only the keys present are checked. A list or tuple that componentNames accepts is replaced
    // by its written text, and a text it accepts is kept exactly as written.
    for (const QString &key : registration::componentListKeys()) {
        const auto value = reg.constFind(key);
        if (value == reg.constEnd())
            continue;
        const std::optional<QStringList> names = registration::componentNames(*value);
        if (!names)
            throw Error("the value of '" + utf8(key) + "' is not a list of component names");
        if (!pyvalue::isText(*value))
            reg.insert(key, registration::componentListText(*names));
    }
    return reg;
}

}  // namespace

Registration registrationFrom(const QVariant &top)
{
    // The order matters: unwrap `vars`, then convert the component lists to text, then let
    // kickstartValues::check judge the rest. Any problem it reports is thrown as an Error.
    const kickstartValues::Checked checked = kickstartValues::check(checkedComponentLists(mappingFrom(top)));
    if (!checked.problem.isEmpty())
        throw Error(checked.problem.toStdString());
    return checked.registration;
}

Registration readRegistration(const QString &path)
{
    QByteArray bytes;
    try {
        // boundedFile refuses a file that is not regular or is too large. Its error is rewrapped
        // so that callers catch only kickstart::Error.
        bytes = boundedFile::read(path, kMaxFileBytes);
    } catch (const boundedFile::Error &error) {
        throw Error(std::string("the kickstart file cannot be used: ") + error.what());
    }
    return registrationFrom(loadPickle(bytes));
}

QList<QPair<QString, QString>> kickstartItems(const Registration &reg)
{
    QList<QPair<QString, QString>> items;
    // One pair for each kickstart key in kickstartKeys order, including keys reg lacks. reg.value
    // gives an invalid QVariant for those, which valueText writes as an empty text.
    for (const QString &key : registration::kickstartKeys())
        items.append({key, valueText(reg.value(key))});
    return items;
}

void writeRegistration(const QString &path, const Registration &reg)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves any earlier file at path unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error("cannot write '" + utf8(path) + "': " + utf8(file.errorString()));
    const QByteArray bytes = dumpPickle(kickstartItems(reg));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Error("cannot write '" + utf8(path) + "': " + utf8(file.errorString()));
    // Owner read/write, everyone else read: root replays kickstarts, so no one else may change them.
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadUser | QFileDevice::WriteUser
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Permissions are set after commit, on the final path. If this step fails, the new file is
    // already in place but an Error is still thrown.
    if (!QFile::setPermissions(path, mode))
        throw Error("cannot set the permissions of '" + utf8(path) + "'");
}

QString defaultFileName(const QString &groupName, const QString &manifestVersion)
{
    return QStringLiteral("vexa-%1-%2-kickstart.vks").arg(groupName, manifestVersion);
}

QString groupName(const moduleUtils::Manifest &manifest, const QString &groupId)
{
    // The first group whose identifier matches decides. If that group has an empty name, groupId
    // itself is returned.
    for (const moduleUtils::Group &group : manifest.groups())
        if (group.identifier == groupId)
            return group.name.isEmpty() ? groupId : group.name;
    return groupId;
}

QString defaultPath(const Registration &reg, const moduleUtils::Manifest &manifest)
{
    const QString manifestPath = registration::text(reg, QStringLiteral("manifest_file_path"));
    const QString group = registration::text(reg, QStringLiteral("selected_component_group"));
    const QString name = defaultFileName(groupName(manifest, group), manifest.text(QStringLiteral("version")));
    // Example: with manifest_file_path /opt/m/manifest.py, group name Core and version 2.1, the
    // result is defaultFileName("Core", "2.1") inside /opt/m.
    return QDir(QFileInfo(manifestPath).path()).filePath(name);
}

std::optional<QString> saveVks(const Registration &reg, const QString &path,
                               const moduleUtils::Manifest *manifest)
{
    try {
        QString target = path;
        if (target.isEmpty()) {
            // loaded owns a manifest read from disk for this call only; manifest points into it
            // until target has been computed.
            std::shared_ptr<moduleUtils::Manifest> loaded;
            if (!manifest) {
                const QString manifestPath = registration::text(reg, QStringLiteral("manifest_file_path"));
                loaded = moduleUtils::loadModule(manifestPath);
                if (!loaded)
                    throw Error("no manifest file at '" + utf8(manifestPath) + "'");
                manifest = loaded.get();
            }
            target = defaultPath(reg, *manifest);
        }
        writeRegistration(target, reg);
        return target;
    } catch (const std::exception &error) {
        VLOG_WARNING(QStringLiteral("Could not save vks file: '%1'").arg(QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

QString writeRelaunchKickstart(const Registration &reg)
{
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("vexa_vks_XXXXXX")));
    if (!dir.isValid())
        throw Error("cannot create a temporary directory: " + utf8(dir.errorString()));
    // Auto-removal is turned off so the directory and its file outlive this scope for the
    // relaunched process to read.
    dir.setAutoRemove(false);
    // The file is named by the current second. The directory is new on each call, so two calls in
    // the same second do not collide.
    const QString path = dir.filePath(QStringLiteral("%1.vks").arg(QDateTime::currentSecsSinceEpoch()));
    writeRegistration(path, reg);
    return path;
}

QString createRelaunchLogFile()
{
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("vexa_stderr_XXXXXX.txt")));
    // The file stays on disk after the QTemporaryFile object is destroyed. Only its name is
    // returned.
    file.setAutoRemove(false);
    if (!file.open())
        throw Error("cannot create a log file: " + utf8(file.errorString()));
    return file.fileName();
}

}  // namespace kickstart
