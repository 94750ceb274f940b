/*
 * Turns command-line key=value assignments into a Registration and writes it as a kickstart. Each
 * assignment is checked for its shape, for a known key and for duplicates. Then every
 * component-list key must parse and kickstartValues::check must report no problem. Every refusal
 * prints its reason to standard error and returns 2.
 */
#include "kickstartWriteRun.h"

#include "utils/core/console.h"
#include "utils/core/kickstart.h"
#include "utils/core/kickstartValues.h"
#include "utils/core/registration.h"

namespace kickstartWriteRun {

namespace {

int refuse(const QString &reason)
{
    console::writeErr(QStringLiteral("Cannot write kickstart: %1\n").arg(reason));
    return 2;
}

}  // namespace

int run(const QString &path, const QStringList &assignments)
{
    Registration reg;
    for (const QString &assignment : assignments) {
        // equals <= 0 rejects both a missing '=' (-1) and an empty key (0). Example: "=x" is
        // refused, while "a=" gives a an empty value and "a=b=c" gives it "b=c".
        const int equals = assignment.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return refuse(QStringLiteral("'%1' is not key=value").arg(assignment));
        const QString key = assignment.left(equals);
        if (!registration::kickstartKeys().contains(key))
            return refuse(QStringLiteral("'%1' is not a kickstart key (%2)")
                              .arg(key, registration::kickstartKeys().join(QStringLiteral(", "))));
        if (reg.contains(key))
            return refuse(QStringLiteral("'%1' is given twice").arg(key));
        reg.insert(key, assignment.mid(equals + 1));
    }
    // A list the run could not read would stop that run later, on the machine it was sent to.
    for (const QString &key : registration::componentListKeys()) {
        if (!registration::componentNames(reg.value(key)))
            return refuse(QStringLiteral("'%1' is not a component list such as ['vexa-core', 'vexa-worker']: '%2'")
                              .arg(key, registration::text(reg, key)));
    }
    // What the run would refuse is not written either.
    const kickstartValues::Checked checked = kickstartValues::check(reg);
    if (!checked.problem.isEmpty())
        return refuse(checked.problem);
    try {
        // The registration that check returns is written, not reg as it was parsed.
        kickstart::writeRegistration(path, checked.registration);
    } catch (const kickstart::Error &error) {
        return refuse(QString::fromUtf8(error.what()));
    }
    return 0;
}

}  // namespace kickstartWriteRun
