/*
 * Turns the registration's kickstart fields, above all the component lists, between their stored
 * forms and plain names. A component list value can be a QStringList, a real list or tuple from a
 * pickle, or a text holding a Python list or tuple literal. componentNames turns each of these
 * into names, or into nothing when the value is unusable, and componentList turns that nothing
 * into an empty list. componentListText writes names as a Python list literal of quoted texts.
 */
#include "utils/core/registration.h"

#include "utils/base/pythonQuoting.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/pyValue.h"

namespace registration {

const QStringList &kickstartKeys()
{
    // A function-local static is built once, on the first call, and returned by reference. Its
    // order is the order kickstartItems writes the keys in, which the file tests compare against
    // this list.
    static const QStringList keys{
        QStringLiteral("install_components"),       QStringLiteral("uninstall_components"),
        QStringLiteral("manifest_file_path"),       QStringLiteral("selected_manifest_os_key"),
        QStringLiteral("selected_component_group"), QStringLiteral("vx_supervisor"),
        QStringLiteral("vx_domain"),                QStringLiteral("worker_mode"),
        QStringLiteral("vks_load_path"),            QStringLiteral("resolve_dependencies"),
    };
    return keys;
}

QString text(const Registration &reg, const QString &key)
{
    // A missing key gives an invalid QVariant, whose text is empty. Values that are not texts get
    // QVariant's own conversion.
    return reg.value(key).toString();
}

const QStringList &componentListKeys()
{
    static const QStringList keys{QStringLiteral("install_components"), QStringLiteral("uninstall_components")};
    return keys;
}

namespace {

// Gives nullopt at the first item that is not a QString, so ['a', 1] is refused as a whole rather
// than giving ['a']. A value that is neither a list nor a tuple has no items and gives an empty
// list.
std::optional<QStringList> textItems(const QVariant &sequence)
{
    QStringList names;
    for (const QVariant &item : pyvalue::sequenceItems(sequence)) {
        if (!pyvalue::isText(item))
            return std::nullopt;
        names << item.toString();
    }
    return names;
}

bool isSequence(const QVariant &value)
{
    // A QStringList does not count here; componentNames handles it before this check.
    return value.userType() == QMetaType::QVariantList || pyvalue::isTuple(value);
}

}  // namespace

std::optional<QStringList> componentNames(const QVariant &value)
{
    // A pickled None and an absent key both mean no components.
    if (!value.isValid() || value.isNull())
        return QStringList();
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList();
    if (isSequence(value))
        return textItems(value);
    // A number, bytes or a mapping is neither a list nor a list text, so it is refused.
    if (!pyvalue::isText(value))
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return QStringList();
    // Only the text form is parsed as a literal. A manifest parse error means the text is not a
    // component list: "[" gives nullopt.
    QVariant parsed;
    try {
        parsed = moduleUtils::parseLiteral(text);
    } catch (const moduleUtils::ManifestError &) {
        return std::nullopt;
    }
    // A text such as "'a'" parses to a single text, not a sequence, so it is refused.
    if (!isSequence(parsed))
        return std::nullopt;
    return textItems(parsed);
}

QStringList componentList(const Registration &reg, const QString &key)
{
    // Both nullopt and an empty list end up here as an empty QStringList.
    return componentNames(reg.value(key)).value_or(QStringList());
}

QString componentListText(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << pythonQuoting::repr(name);
    // For ['a', 'b'] this gives "['a', 'b']", and for no names it gives "[]".
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace registration
