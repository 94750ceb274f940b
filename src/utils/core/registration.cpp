#include "utils/core/registration.h"

#include "utils/core/moduleUtils.h"

namespace registration {

const QStringList &kickstartKeys()
{
    static const QStringList keys{
        QStringLiteral("install_components"),       QStringLiteral("uninstall_components"),
        QStringLiteral("manifest_file_path"),       QStringLiteral("selected_manifest_os_key"),
        QStringLiteral("selected_component_group"), QStringLiteral("vx_supervisor"),
        QStringLiteral("vx_domain"),                QStringLiteral("worker_mode"),
        QStringLiteral("vks_load_path"),
    };
    return keys;
}

QString text(const Registration &reg, const QString &key)
{
    return reg.value(key).toString();
}

QStringList componentList(const Registration &reg, const QString &key)
{
    const QString value = text(reg, key).trimmed();
    if (value.isEmpty())
        return {};
    QVariant parsed;
    try {
        parsed = moduleUtils::parseLiteral(value);
    } catch (const moduleUtils::ManifestError &) {
        return {};
    }
    if (parsed.userType() != QMetaType::QVariantList && !pyvalue::isTuple(parsed))
        return {};
    const QVariantList items = pyvalue::sequenceItems(parsed);
    QStringList names;
    for (const QVariant &item : items) {
        if (item.userType() != QMetaType::QString)
            return {};
        names << item.toString();
    }
    return names;
}

QString componentListText(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace registration
