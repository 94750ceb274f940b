#include "utils/core/moduleUtils.h"

#include "utils/base/boundedFile.h"
#include "utils/base/log.h"
#include "utils/core/literalReader.h"

#include <QFileInfo>
#include <QTextStream>
#include <algorithm>

namespace moduleUtils {

const QRegularExpression ZMT_VERSION_RGX(QStringLiteral("(\\d+)\\.(\\d+)-(\\d+)(.*)"));

namespace {

QString textOf(const QVariant &v, const QString &fallback)
{
    return v.userType() == QMetaType::QString ? v.toString() : fallback;
}

QStringList textsOf(const QVariant &v)
{
    QStringList out;
    for (const QVariant &item : pyvalue::sequenceItems(v))
        if (item.userType() == QMetaType::QString)
            out << item.toString();
    return out;
}

QList<Mapping> mappingsOf(const QVariant &v)
{
    QList<Mapping> out;
    for (const QVariant &item : pyvalue::sequenceItems(v))
        if (pyvalue::isMapping(item))
            out << item.value<Mapping>();
    return out;
}

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

bool isNumber(const QVariant &v)
{
    return v.userType() == QMetaType::LongLong || pyvalue::isBigInt(v);
}

// Compares whole numbers given as qlonglong or BigInt.
int compareNumbers(const QVariant &a, const QVariant &b)
{
    if (!pyvalue::isBigInt(a) && !pyvalue::isBigInt(b)) {
        const qlonglong x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    auto decimal = [](const QVariant &v) {
        return pyvalue::isBigInt(v) ? v.value<pyvalue::BigInt>().decimal : QString::number(v.toLongLong());
    };
    const QString x = decimal(a), y = decimal(b);
    const bool nx = x.startsWith(QLatin1Char('-')), ny = y.startsWith(QLatin1Char('-'));
    if (nx != ny)
        return nx ? -1 : 1;
    const QString mx = nx ? x.mid(1) : x, my = ny ? y.mid(1) : y;
    int c = mx.size() != my.size() ? (mx.size() < my.size() ? -1 : 1) : QString::compare(mx, my);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return nx ? -c : c;
}

// A sha256 given is the check that decides, so a value that can never match (a typo, a digest of
// another kind) is refused when the manifest is read instead of failing every download later.
void checkSha256Values(const Manifest &manifest)
{
    static const QRegularExpression hex64(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    for (const QString &osKey : manifest.osKeys()) {
        for (const Mapping &record : manifest.components(osKey)) {
            const QVariant value = record.value(QStringLiteral("sha256"));
            if (!value.isValid())
                continue;  // absent or None: no SHA-256 check
            const QString name = textOf(record.value(QStringLiteral("name")), QStringLiteral("unknown"));
            if (value.userType() != QMetaType::QString)
                throw ManifestError("component '" + utf8(name) + "': sha256 must be a text of 64 hexadecimal digits");
            if (!hex64.match(value.toString()).hasMatch())
                throw ManifestError("component '" + utf8(name) + "': sha256 must be 64 hexadecimal digits, got '"
                                    + utf8(value.toString()) + "'");
        }
    }
}

}  // namespace

bool Manifest::has(const QString &name) const
{
    return attributes.contains(name);
}

QVariant Manifest::attribute(const QString &name) const
{
    const auto it = attributes.constFind(name);
    if (it == attributes.constEnd())
        throw ManifestError("manifest has no attribute '" + utf8(name) + "'");
    return *it;
}

QString Manifest::text(const QString &name, const QString &fallback) const
{
    return textOf(attributes.value(name), fallback);
}

QVariantList Manifest::versionComponents() const
{
    return pyvalue::sequenceItems(attributes.value(QStringLiteral("version_components")));
}

QList<Mapping> Manifest::components(const QString &osKey) const
{
    const QVariant all = attributes.value(QStringLiteral("all_components"));
    if (!pyvalue::isMapping(all))
        return {};
    for (const auto &item : all.value<Mapping>().items)
        if (item.first.userType() == QMetaType::QString && item.first.toString() == osKey)
            return mappingsOf(item.second);
    return {};
}

QList<Component> Manifest::componentRecords(const QString &osKey) const
{
    QList<Component> out;
    for (const Mapping &record : components(osKey))
        out << componentFrom(record);
    return out;
}

QStringList Manifest::osKeys() const
{
    const QVariant all = attributes.value(QStringLiteral("all_components"));
    if (!pyvalue::isMapping(all))
        return {};
    QStringList keys = all.value<Mapping>().textKeys();
    keys.sort();
    return keys;
}

QList<Mapping> Manifest::componentGroups() const
{
    return mappingsOf(attributes.value(QStringLiteral("component_groups")));
}

QList<Group> Manifest::groups() const
{
    QList<Group> out;
    for (const Mapping &record : componentGroups())
        out << groupFrom(record);
    return out;
}

Component componentFrom(const Mapping &record)
{
    Component c;
    c.name = textOf(record.value(QStringLiteral("name")), QStringLiteral("unknown"));
    c.display = textOf(record.value(QStringLiteral("display")), QStringLiteral("Unknown"));
    c.version = textOf(record.value(QStringLiteral("version")), QString());
    c.url = textOf(record.value(QStringLiteral("url")), QString());
    c.md5 = textOf(record.value(QStringLiteral("md5")), QString());
    c.sha256 = textOf(record.value(QStringLiteral("sha256")), QString()).toLower();
    c.grouping = textsOf(record.value(QStringLiteral("grouping")));
    c.exclusion = textsOf(record.value(QStringLiteral("exclusion")));
    c.dependencies = textsOf(record.value(QStringLiteral("dependencies")));
    c.record = record;
    return c;
}

Group groupFrom(const Mapping &record)
{
    Group g;
    g.identifier = textOf(record.value(QStringLiteral("identifier")), QString());
    g.display = textOf(record.value(QStringLiteral("display")), QStringLiteral("Unknown"));
    g.name = textOf(record.value(QStringLiteral("name")), QString());
    if (g.name.isEmpty())
        g.name = g.identifier;
    g.record = record;
    return g;
}

QVariant parseLiteral(const QString &text)
{
    try {
        return literalReader::parseExpression(text);
    } catch (const literalReader::SyntaxError &error) {
        throw ManifestError("invalid literal, " + utf8(error.message()));
    }
}

QVariantList versionComponents(const QString &version)
{
    const QRegularExpressionMatch match = ZMT_VERSION_RGX.match(version);
    if (!match.hasMatch())
        return {};
    QVariantList parts;
    for (int group = 1; group <= 4; ++group) {
        const QString part = match.captured(group);
        try {
            parts << pyvalue::parseIntText(part, 10);
        } catch (const std::invalid_argument &) {
            parts << part;
        }
    }
    return parts;
}

QVariantList versionComponents(const QVariant &version)
{
    if (version.userType() != QMetaType::QString)
        return {};
    return versionComponents(version.toString());
}

int compareVersionComponents(const QVariantList &a, const QVariantList &b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const QVariant &x = a.at(i), &y = b.at(i);
        const bool nx = isNumber(x), ny = isNumber(y);
        int c;
        if (nx && ny)
            c = compareNumbers(x, y);
        else if (nx != ny)
            c = nx ? -1 : 1;
        else
            c = QString::compare(x.toString(), y.toString());
        if (c)
            return c < 0 ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::shared_ptr<Manifest> parseManifest(const QString &text, const QString &fileName)
{
    QList<QPair<QString, QVariant>> assignments;
    try {
        assignments = literalReader::parseAssignments(text);
    } catch (const literalReader::SyntaxError &error) {
        throw ManifestError("'" + utf8(fileName) + "' is not a valid manifest, " + utf8(error.message()));
    }
    auto manifest = std::make_shared<Manifest>();
    manifest->filePath = fileName;
    for (const auto &assignment : assignments)
        manifest->attributes.insert(assignment.first, assignment.second);
    manifest->attributes.insert(QStringLiteral("version_components"),
                                pyvalue::tuple(versionComponents(manifest->attributes.value(QStringLiteral("version")))));
    try {
        checkSha256Values(*manifest);
    } catch (const ManifestError &error) {
        throw ManifestError("'" + utf8(fileName) + "' is not a valid manifest, " + error.what());
    }
    return manifest;
}

std::shared_ptr<Manifest> loadModule(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    VLOG_DEBUG(QStringLiteral("Loading module from file '%1'").arg(path));
    QByteArray bytes;
    try {
        bytes = boundedFile::read(path, kMaxManifestBytes);
    } catch (const boundedFile::Error &error) {
        throw ManifestError("cannot read manifest '" + utf8(path) + "': " + error.what());
    }
    // The locale's encoding unless a byte-order mark says otherwise, as for any text file.
    QTextStream stream(bytes);
    return parseManifest(stream.readAll(), path);
}

}  // namespace moduleUtils
