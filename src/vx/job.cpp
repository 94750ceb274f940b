/*
 * Builds Job records. The constructor fills a default name, prototype and package, lets non-empty
 * arguments override them, then checks and rebuilds each nested list field as typed records. The
 * list accessors read those fields back, optionally storing a caller's list first, and turn absent
 * or null into an empty list with a deprecation warning.
 */
#include "vx/job.h"

#include "vx/errors.h"
#include "vx/warnings.h"

namespace vx {

namespace {

// Field names shared by the constructor and the list accessors; the priority agenda is stored
// under "p_agenda".
const QString kName = QStringLiteral("name");
const QString kPrototype = QStringLiteral("prototype");
const QString kPackage = QStringLiteral("package");
const QString kAgenda = QStringLiteral("agenda");
const QString kPriorityAgenda = QStringLiteral("p_agenda");
const QString kSubjobs = QStringLiteral("subjobs");
const QString kCallbacks = QStringLiteral("callbacks");

// Rebuilds a nested list as new records of type R; a null field is left as it is. Anything else
// that is not a list is refused: reading it as a list would quietly empty the field.
template <typename R>
void rebuildList(QVariantMap &job, const QString &field)
{
    const auto it = job.find(field);
    // Absent and null fields stay as they are; the accessors later read both as empty lists.
    if (it == job.end() || it.value().isNull())
        return;
    const int type = it.value().userType();
    // A QStringList passes the check and is converted through toList like a QVariantList.
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList)
        throw ArgumentTypeError(QStringLiteral("Job field '%1' must be a list, not %2")
                                    .arg(field, QString::fromLatin1(it.value().typeName())));
    it.value() = recordList<R>(it.value().toList());
}

template <typename R>
QList<R> asRecords(const QVariantList &elements)
{
    QList<R> records;
    for (const QVariant &element : elements)
        records << R(element.toMap());
    return records;
}

}  // namespace

Job::Job(const QVariantMap &data, const QString &name, const QString &prototype, const QVariantMap &package)
    : VXObject(data)
{
    // Defaults go in first and arguments after, so an empty argument keeps the mapping's value:
    // Job({name: "a"}, "") keeps "a", Job({name: "a"}, "b") gives "b".
    if (!contains(kName))
        insert(kName, QString());
    if (!contains(kPrototype))
        insert(kPrototype, QString());
    if (!contains(kPackage))
        insert(kPackage, QVariantMap());
    if (!name.isEmpty())
        insert(kName, name);
    if (!prototype.isEmpty())
        insert(kPrototype, prototype);
    if (!package.isEmpty())
        insert(kPackage, package);

    // A non-list value in any of these four fields aborts construction with ArgumentTypeError.
    rebuildList<Work>(*this, kAgenda);
    rebuildList<Work>(*this, kPriorityAgenda);
    rebuildList<Subjob>(*this, kSubjobs);
    rebuildList<Callback>(*this, kCallbacks);
}

QVariantList Job::listField(const QString &field, const CallSite &site) const
{
    const QVariant value = this->value(field);
    // A missing key also yields a null QVariant, so absent and null take the same path; nothing is
    // written back.
    if (value.isNull()) {
        warnings::warn(warnings::Category::Deprecation,
                       QStringLiteral("Converting from None to [].  This adjustment will be deprecated in "
                                      "the future."),
                       site);
        return {};
    }
    return value.toList();
}

QList<Callback> Job::callbacks(CallSite site)
{
    return asRecords<Callback>(listField(kCallbacks, site));
}

QList<Callback> Job::callbacks(const QVariantList &value, CallSite site)
{
    // The given list is stored as it is, without the constructor's rebuild; reading back builds
    // fresh records from it.
    insert(kCallbacks, value);
    return callbacks(site);
}

QList<Work> Job::agenda(CallSite site)
{
    return asRecords<Work>(listField(kAgenda, site));
}

QList<Work> Job::agenda(const QVariantList &value, CallSite site)
{
    insert(kAgenda, value);
    return agenda(site);
}

QList<Work> Job::p_agenda(CallSite site)
{
    return asRecords<Work>(listField(kPriorityAgenda, site));
}

QList<Work> Job::p_agenda(const QVariantList &value, CallSite site)
{
    insert(kPriorityAgenda, value);
    return p_agenda(site);
}

QList<Subjob> Job::subjobs(CallSite site)
{
    return asRecords<Subjob>(listField(kSubjobs, site));
}

QList<Subjob> Job::subjobs(const QVariantList &value, CallSite site)
{
    insert(kSubjobs, value);
    return subjobs(site);
}

}  // namespace vx
