/*
 * Turns values read by the installer's readers into a type-tagged text, and runs the python3
 * support scripts that produce the matching texts. canonical recurses through lists, tuples and
 * both mapping kinds. It tags scalars by a leading letter: N, T/F, i, f with the IEEE bits, s and
 * b with hex bytes. It sorts mapping entries so that entry order never matters. runPythonSupport
 * supplies the corpora whose texts are compared with it.
 */
#include "utils/core/tests/pyCanonical.h"

#include "tests/support/tempRoot.h"
#include "utils/core/pyValue.h"

#include <QProcess>
#include <QVariantMap>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// Sorting the finished entry texts makes a mapping's text independent of insertion order, so a
// QVariantMap and a pyvalue::Mapping with the same pairs give the same text.
QString mappingText(QStringList entries)
{
    std::sort(entries.begin(), entries.end());
    return QLatin1Char('{') + entries.join(QLatin1Char(',')) + QLatin1Char('}');
}

}  // namespace

QString canonical(const QVariant &value)
{
    // An invalid QVariant is how None is represented, hence "N".
    if (!value.isValid())
        return QStringLiteral("N");
    const int type = value.userType();
    switch (type) {
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("T") : QStringLiteral("F");
    // Int and LongLong share the "i" tag, so 1 stored either way compares equal; integers held as
    // BigInt reach the same tag through their decimal text further down.
    case QMetaType::Int:
    case QMetaType::LongLong: return QStringLiteral("i") + QString::number(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        quint64 bits;
        // Copying the raw IEEE bits distinguishes -0.0 from 0.0 and keeps infinities exact: 1.5
        // gives "f3ff8000000000000".
        std::memcpy(&bits, &d, sizeof bits);
        return QStringLiteral("f%1").arg(bits, 16, 16, QLatin1Char('0'));
    }
    case QMetaType::QString: return QStringLiteral("s") + QString::fromLatin1(pyvalue::encodeUtf8(value.toString()).toHex());
    case QMetaType::QByteArray: return QStringLiteral("b") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << canonical(item);
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QStringList entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries << canonical(it.key()) + QLatin1Char(':') + canonical(it.value());
        return mappingText(entries);
    }
    default: break;
    }
    // Tuple, Mapping and BigInt are custom types checked through pyvalue helpers rather than fixed
    // QMetaType ids, so they are tried after the switch.
    if (pyvalue::isTuple(value)) {
        QStringList items;
        for (const QVariant &item : value.value<pyvalue::Tuple>().items)
            items << canonical(item);
        return QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    if (pyvalue::isMapping(value)) {
        QStringList entries;
        for (const auto &item : value.value<pyvalue::Mapping>().items)
            entries << canonical(item.first) + QLatin1Char(':') + canonical(item.second);
        return mappingText(entries);
    }
    if (pyvalue::isBigInt(value))
        return QStringLiteral("i") + value.value<pyvalue::BigInt>().decimal;
    // Any other type yields "?" and its type name, which never equals a text built from the cases
    // above.
    return QStringLiteral("?%1").arg(QString::fromLatin1(value.typeName()));
}

QByteArray runPythonSupport(const QString &script, const QStringList &arguments)
{
    QProcess python;
    python.setWorkingDirectory(sourceDir() + QStringLiteral("/src/utils/core/tests/support"));
    python.start(QStringLiteral("python3"), QStringList{script} + arguments);
    // Waits up to 120 seconds. A timeout, a crash or a non-zero exit code all throw
    // std::runtime_error carrying the script's standard error.
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit
        || python.exitCode() != 0)
        throw std::runtime_error("python3 " + script.toStdString() + " failed: "
                                 + python.readAllStandardError().toStdString());
    return python.readAllStandardOutput();
}

}  // namespace testsupport
