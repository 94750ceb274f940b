/*
 * Builds the run report and writes it out. entry() keeps one Entry per component and action, and
 * fail() and closePending() set results on those entries. hasFailures() folds the entries, the
 * run-level errors and the recovery results into one answer. toJson() lays out the fields, adding
 * the plan-only ones just when planned is set. writeWithStatus() stamps the exit status and end
 * time, writes the file through QSaveFile, and turns a done status into kStatusReportUnwritten
 * when the write fails.
 */
#include "stages/runReport.h"

#include "utils/base/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

namespace runReport {

namespace {

// An empty optional becomes JSON null, while a present but empty text stays "", so readers can
// tell "not installed" from an empty version.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// A QDateTime that was never set is invalid and becomes null; any other is written in UTC as ISO
// 8601 with milliseconds.
QJsonValue isoTime(const QDateTime &when)
{
    return when.isValid() ? QJsonValue(when.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

}  // namespace

// A linear search keyed on both fields, so a component and action pair gets at most one entry as
// long as entries are only added here. The returned reference points into entries_, so hold it
// only until the next entry is appended.
Entry &RunReport::entry(const QString &component, const QString &action)
{
    for (Entry &existing : entries_) {
        if (existing.component == component && existing.action == action)
            return existing;
    }
    // A new entry starts with the defaults declared on Entry: result "pending" and digest
    // "not_checked".
    Entry added;
    added.component = component;
    added.action = action;
    entries_.append(added);
    return entries_.last();
}

// The read-only lookup adds nothing and answers nullptr when the pair has no entry yet.
const Entry *RunReport::find(const QString &component, const QString &action) const
{
    for (const Entry &existing : entries_) {
        if (existing.component == component && existing.action == action)
            return &existing;
    }
    return nullptr;
}

// Goes through entry(), so failing an action that was never recorded still adds it to the report.
void RunReport::fail(const QString &component, const QString &action, const QString &error)
{
    Entry &failed = entry(component, action);
    failed.result = QStringLiteral("failed");
    failed.error = error;
}

namespace {

// Only these four results count. "pending", "skipped", "planned" and "ok" do not, so a pending
// action counts only after closePending() has turned it into "interrupted" or "not_run".
bool notDone(const Entry &entry)
{
    for (const char *result : {"failed", "not_run", "interrupted", "rolled_back"}) {
        if (entry.result == QLatin1String(result))
            return true;
    }
    return false;
}

}  // namespace

bool RunReport::hasFailures() const
{
    // Any text other than exactly "ok" counts as failed, an empty result included.
    const auto repairFailed = [](const Recovery &repair) { return repair.result != QLatin1String("ok"); };
    return !errors_.isEmpty() || std::any_of(entries_.begin(), entries_.end(), notDone)
           || std::any_of(recovered.begin(), recovered.end(), repairFailed);
}

// Only "pending" results change. Results already set, such as "failed" or "skipped", are kept.
void RunReport::closePending(const QString &result)
{
    for (Entry &existing : entries_) {
        if (existing.result == QLatin1String("pending"))
            existing.result = result;
    }
}

// Components are written in the order their entries were first added.
QByteArray RunReport::toJson() const
{
    QJsonArray components;
    for (const Entry &e : entries_) {
        QJsonObject component{
            {QStringLiteral("name"), e.component},
            {QStringLiteral("action"), e.action},
            {QStringLiteral("version_before"), optionalText(e.versionBefore)},
            {QStringLiteral("version_after"), optionalText(e.versionAfter)},
            {QStringLiteral("bytes_fetched"), double(e.bytesFetched)},
            {QStringLiteral("digest"), e.digest},
            {QStringLiteral("result"), e.result},
            {QStringLiteral("error"), e.error},
        };
        // In a plan, bytes_to_fetch is always present, as null when the size is unknown.
        if (planned)
            component.insert(QStringLiteral("bytes_to_fetch"),
                             e.bytesToFetch ? QJsonValue(double(*e.bytesToFetch)) : QJsonValue(QJsonValue::Null));
        // dependencies_to_install is left out entirely when the resolver could not tell, unlike
        // bytes_to_fetch, which stays as null.
        if (planned && e.dependenciesToInstall)
            component.insert(QStringLiteral("dependencies_to_install"), QJsonArray::fromStringList(*e.dependenciesToInstall));
        components.append(component);
    }
    QJsonObject document{
        {QStringLiteral("schema_version"), kSchemaVersion},
        {QStringLiteral("installer_version"), installerVersion},
        {QStringLiteral("manifest_path"), manifestPath},
        {QStringLiteral("manifest_version"), manifestVersion},
        {QStringLiteral("os_key"), osKey},
        {QStringLiteral("group"), group},
        {QStringLiteral("started_at"), isoTime(startedAt)},
        {QStringLiteral("ended_at"), isoTime(endedAt)},
        {QStringLiteral("exit_status"), exitStatus},
        {QStringLiteral("interrupted"), interrupted},
        {QStringLiteral("components"), components},
        {QStringLiteral("errors"), QJsonArray::fromStringList(errors_)},
        {QStringLiteral("planned"), planned},
    };
    // "recovered" is written on every report, as an empty array when nothing was repaired.
    QJsonArray repairs;
    for (const Recovery &repair : recovered)
        repairs.append(QJsonObject{{QStringLiteral("component"), repair.component},
                                   {QStringLiteral("found"), repair.found},
                                   {QStringLiteral("done"), repair.done},
                                   {QStringLiteral("result"), repair.result}});
    document.insert(QStringLiteral("recovered"), repairs);
    // "self_test" appears only when the self-test rows were set.
    if (selfTest)
        document.insert(QStringLiteral("self_test"), *selfTest);
    // The vx.conf keys exist only in plans. vx_conf_replaced_by is null when no replacement file
    // was given.
    if (planned) {
        QJsonArray changes;
        for (const ConfChange &change : vxConfChanges)
            changes.append(QJsonObject{{QStringLiteral("key"), change.key},
                                       {QStringLiteral("before"), optionalText(change.before)},
                                       {QStringLiteral("after"), change.after}});
        document.insert(QStringLiteral("vx_conf_path"), vxConfPath);
        document.insert(QStringLiteral("vx_conf_replaced_by"),
                        vxConfReplacement.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(vxConfReplacement));
        document.insert(QStringLiteral("vx_conf_changes"), changes);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// QSaveFile writes to a temporary file and renames it on commit(). On a short write the temporary
// is dropped, so the old report, if any, stays in place. Each failure answers its error text.
std::optional<QString> RunReport::writeAtomically(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = toJson();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return file.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

// Sets endedAt only when the caller has not already set it. With an empty path nothing is written
// and the status passes through unchanged. When the write fails, only 0 becomes 6; for example,
// status 3 stays 3 so that the component failures are not hidden.
int RunReport::writeWithStatus(int status, const QString &path)
{
    exitStatus = status;
    if (!endedAt.isValid())
        endedAt = QDateTime::currentDateTimeUtc();
    if (path.isEmpty())
        return status;
    const std::optional<QString> error = writeAtomically(path);
    if (!error)
        return status;
    VLOG_ERROR(QStringLiteral("Cannot write the JSON report '%1': %2").arg(path, *error));
    return status == kStatusDone ? kStatusReportUnwritten : status;
}

}  // namespace runReport
