/*
 * Checks and shapes the preference arguments, then hands each request to the core through
 * detail::callCore; the two getters pass their arguments through unchanged. setpreference and
 * deletepreference first run checkTypeAndTier, so a bad type or tier throws InvalidArgument and
 * the core is never called. setpreference also turns the entity value into text and maps the
 * boolean texts to "1" and "0".
 */
#include "vx/preferenceOperations.h"

#include "vx/coreCalls.h"
#include "vx/errors.h"
#include "vx/literal.h"

namespace vx {

namespace {

void checkTypeAndTier(const QString &type, const QString &tier)
{
    // Type is checked before tier, so a call wrong in both reports only the type.
    if (type != QLatin1String("submission"))
        throw InvalidArgument(
            QStringLiteral("Only 'submission' preferences types are allowed at this time. '%1' is unrecognized").arg(type));
    if (tier != QLatin1String("common") && tier != QLatin1String("specific"))
        throw InvalidArgument(QStringLiteral("submission tier must be either 'common' or 'specific'. '%1' given").arg(tier));
}

}  // namespace

QVariant getpreferences(const QString &type, const QString &entityPath)
{
    return detail::callCore(QStringLiteral("getpreferences"), {type, entityPath});
}

bool setpreference(const QString &type, const QString &entityPath, const QVariant &entityValue, const QString &tier,
                   const std::optional<QString> &preset, const std::optional<QString> &user, bool mandate)
{
    checkTypeAndTier(type, tier);
    // A default-constructed QVariant fails isValid, and a valid but null one is caught by isNull;
    // both are refused here instead of being sent as text.
    if (!entityValue.isValid() || entityValue.isNull())
        throw InvalidArgument(QStringLiteral("setpreference() needs the argument 'entity_value'"));
    QString value = pythonText(entityValue);
    // A boolean comes out of pythonText as "True" or "False" and reaches the core as "1" or "0". A
    // text value that reads exactly "True" or "False" is converted too. Other values pass as their
    // text, so 300 becomes "300".
    if (value == QLatin1String("True"))
        value = QStringLiteral("1");
    else if (value == QLatin1String("False"))
        value = QStringLiteral("0");
    // Unset preset and user go as empty texts, so the core always receives seven arguments in this
    // order, and its answer is read as a boolean.
    return detail::callCore(QStringLiteral("setpreference"),
                            {type, entityPath, value, tier, preset.value_or(QString()), user.value_or(QString()), mandate})
        .toBool();
}

bool deletepreference(const QString &type, const QString &entityPath, const QString &tier,
                      const std::optional<QString> &preset, const std::optional<QString> &user)
{
    checkTypeAndTier(type, tier);
    return detail::callCore(QStringLiteral("deletepreference"),
                            {type, entityPath, tier, preset.value_or(QString()), user.value_or(QString())})
        .toBool();
}

QVariant getpipelinevariables(const QStringList &names)
{
    // The names travel as a single argument, a JSON array, so an empty list is sent as [] rather
    // than as no argument.
    return detail::callCore(QStringLiteral("getpipelinevariables"), {names});
}

}  // namespace vx
