/*
 * Writes a QVariant as Python literal text by switching on its meta type and recursing into lists
 * and mappings. Texts are quoted through pythonQuoting::repr, and floating-point numbers use
 * floatText's shortest round-trip search. pythonText is the same, except that a bare text comes
 * back unquoted.
 */
#include "vx/literal.h"

#include "utils/base/pythonQuoting.h"

#include <QStringList>
#include <cmath>

namespace vx {

namespace {

QString floatText(double number)
{
    // Spelled as Python's float repr shows these values.
    if (std::isnan(number))
        return QStringLiteral("nan");
    if (std::isinf(number))
        return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    QString text = QString::number(number, 'g', 17);
    // The shortest text that reads back as the same number, as Python writes it.
    for (int precision = 1; precision <= 17; ++precision) {
        const QString candidate = QString::number(number, 'g', precision);
        if (candidate.toDouble() == number) {
            text = candidate;
            break;
        }
    }
    // Python always shows a float with a point or an exponent: 2.0 gives "2" at precision 1 and
    // becomes "2.0", while 1e16 gives "1e+16" and is left as it is.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

}  // namespace

QString literal(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QStringLiteral("None");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        // The char types are written as their numeric value.
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Unsigned types are converted separately, so values above the qint64 maximum print
        // correctly.
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return floatText(value.toDouble());
    case QMetaType::QString:
        return pythonQuoting::repr(value.toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << literal(item);
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList items;
        // A QVariantMap iterates in key order, which yields the sorted keys.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            items << pythonQuoting::repr(it.key()) + QLatin1String(": ") + literal(it.value());
        return QLatin1Char('{') + items.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case QMetaType::QVariantHash: {
        // A hash is converted to a map only to get the sorted key order, then written through the
        // map case.
        const QVariantMap map(value.toMap());
        return literal(QVariant(map));
    }
    default:
        // Any other type is written as its QVariant::toString text, quoted as a string.
        return pythonQuoting::repr(value.toString());
    }
}

QString pythonText(const QVariant &value)
{
    // A text is returned unquoted: abc stays abc, while a list holding it still gives ['abc'].
    if (value.userType() == QMetaType::QString)
        return value.toString();
    return literal(value);
}

}  // namespace vx
