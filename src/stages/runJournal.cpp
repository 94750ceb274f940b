/*
 * Keeps a JSON record of the component actions a run has started but not finished, so a later run
 * can see what was left half done. Journal holds the steps in memory: load reads the file, begin
 * records or replaces a component's step, and finish drops it. Each change rewrites the whole file
 * through write, which deletes the file once no step remains. toJson and stepFrom convert between
 * a Step and its JSON object.
 */
#include "stages/runJournal.h"

#include "utils/base/fileOwnership.h"
#include "utils/base/osPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace runJournal {

namespace {

// load rejects any file whose schema differs from this number.
constexpr int kSchema = 1;
// A journal holds a step per component of one manifest: a few hundred bytes each.
constexpr qint64 kMaxBytes = 256 * 1024;

QJsonObject toJson(const Step &step)
{
    QJsonObject object{
        {QStringLiteral("component"), step.component},
        {QStringLiteral("phase"), step.phase},
        {QStringLiteral("version_before"), step.versionBefore ? QJsonValue(*step.versionBefore) : QJsonValue()},
        {QStringLiteral("version_after"), step.versionAfter},
        {QStringLiteral("package"), step.package},
        {QStringLiteral("digest"), step.digest},
        {QStringLiteral("started_at"), step.startedAt.toUTC().toString(Qt::ISODate)},
    };
    return object;
}

std::optional<Step> stepFrom(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    Step step;
    step.component = object.value(QStringLiteral("component")).toString();
    step.phase = object.value(QStringLiteral("phase")).toString();
    // Only the phases "uninstalling" and "installing" are accepted. Anything else, or an empty
    // component, makes load reject the whole journal.
    if (step.component.isEmpty()
        || (step.phase != QLatin1String("uninstalling") && step.phase != QLatin1String("installing")))
        return std::nullopt;
    const QJsonValue before = object.value(QStringLiteral("version_before"));
    if (before.isString())
        step.versionBefore = before.toString();
    step.versionAfter = object.value(QStringLiteral("version_after")).toString();
    step.package = object.value(QStringLiteral("package")).toString();
    step.digest = object.value(QStringLiteral("digest")).toString();
    // An unreadable time gives an invalid QDateTime; it does not reject the step.
    step.startedAt = QDateTime::fromString(object.value(QStringLiteral("started_at")).toString(), Qt::ISODate);
    return step;
}

}  // namespace

bool Step::operator==(const Step &other) const
{
    return component == other.component && phase == other.phase && versionBefore == other.versionBefore
           && versionAfter == other.versionAfter && package == other.package && digest == other.digest
           && startedAt == other.startedAt;
}

Journal::Journal(QString folder)
    : folder_(folder.isEmpty() ? osPaths::installerStateDir() : std::move(folder))
{
}

QString Journal::path() const
{
    return QDir(folder_).filePath(QStringLiteral("run-journal.json"));
}

std::optional<QString> Journal::load()
{
    steps_.clear();
    QString error;
    // Because of the symbolic-link test, a link in the folder's place, even a dangling one, goes
    // on to the ownership check instead of passing as absent.
    if (!QFileInfo(folder_).exists() && !QFileInfo(folder_).isSymLink())
        return std::nullopt;  // no run has kept a journal here yet
    if (!fileOwnership::makePrivateFolder(folder_, &error))
        return QStringLiteral("the run journal's folder cannot be trusted: %1").arg(error);
    const std::optional<QByteArray> bytes = fileOwnership::readOwnFile(path(), kMaxBytes, &error);
    if (!bytes)
        return error.isEmpty() ? std::nullopt
                               : std::optional<QString>(QStringLiteral("the run journal cannot be read: %1").arg(error));
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const QJsonObject top = document.object();
    if (!document.isObject() || top.value(QStringLiteral("schema")).toInt() != kSchema)
        return QStringLiteral("%1 is not a run journal this installer reads").arg(path());
    for (const QJsonValue &value : top.value(QStringLiteral("steps")).toArray()) {
        const std::optional<Step> step = stepFrom(value);
        if (!step)
            return QStringLiteral("%1 holds a step this installer does not know").arg(path());
        steps_ << *step;
    }
    return std::nullopt;
}

std::optional<QString> Journal::begin(const Step &step)
{
    // There is at most one step per component: a component begun again replaces its step in place
    // instead of adding a second.
    for (Step &kept : steps_) {
        if (kept.component == step.component) {
            kept = step;
            return write();
        }
    }
    steps_ << step;
    return write();
}

std::optional<QString> Journal::finish(const QString &component)
{
    for (int i = 0; i < steps_.size(); ++i) {
        if (steps_.at(i).component == component) {
            steps_.removeAt(i);
            return write();
        }
    }
    // A component with no step leaves the file untouched.
    return std::nullopt;
}

std::optional<QString> Journal::write() const
{
    QString error;
    // The folder's ownership is set up again before every write, not only at load.
    if (!fileOwnership::makePrivateFolder(folder_, &error))
        return QStringLiteral("the run journal's folder cannot be used: %1").arg(error);
    if (steps_.isEmpty()) {
        // Nothing half done: no file, so a reader finds nothing to act on.
        if (QFile::exists(path()) && !QFile::remove(path()))
            return QStringLiteral("cannot remove %1").arg(path());
        return std::nullopt;
    }
    QJsonArray steps;
    for (const Step &step : steps_)
        steps.append(toJson(step));
    const QJsonObject top{{QStringLiteral("schema"), kSchema}, {QStringLiteral("steps"), steps}};
    // The whole journal is rewritten each time, requested with mode 0600 (read and write for the
    // owner only).
    if (!fileOwnership::replaceFile(path(), QJsonDocument(top).toJson(QJsonDocument::Indented), 0600, &error))
        return QStringLiteral("cannot write the run journal: %1").arg(error);
    return std::nullopt;
}

}  // namespace runJournal
