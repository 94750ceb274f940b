// Manifests (.vmf) are files of NAME = LITERAL statements in Python's literal syntax, read as data
// and never run.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <stdexcept>

namespace moduleUtils {

class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Digits "." digits "-" digits, then the rest; searched anywhere in the text.
extern const QRegularExpression ZMT_VERSION_RGX;

// Literal values map to QVariant: text -> QString, whole number -> qlonglong (or a text of digits
// when it does not fit), float -> double, True/False -> bool, None -> null QVariant,
// list -> QVariantList, tuple -> QVariantList tagged by Tuple, mapping -> Mapping.
struct Tuple {
    QVariantList items;
    bool operator==(const Tuple &o) const { return items == o.items; }
};
// Mapping keeps insertion order and allows any literal as key.
struct Mapping {
    QList<QPair<QVariant, QVariant>> items;
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    bool contains(const QString &key) const;
    QStringList textKeys() const;
    bool operator==(const Mapping &o) const { return items == o.items; }
};

// Parses one literal expression. Throws ManifestError.
QVariant parseLiteral(const QString &text);

class Manifest {
public:
    bool has(const QString &name) const;
    // Throws ManifestError "manifest has no attribute '<name>'" when the file does not assign it.
    QVariant attribute(const QString &name) const;
    QString text(const QString &name, const QString &fallback = QString()) const;
    QVariantList versionComponents() const;  // the version_components tuple
    QString path() const;

    // The component records of an OS key, in install order (each a Mapping).
    QList<Mapping> components(const QString &osKey) const;
    QStringList osKeys() const;
    QList<Mapping> componentGroups() const;

    QMap<QString, QVariant> attributes;
    QString filePath;
};

// Version sort key: (major, minor, build, rest) or empty.
QVariantList versionComponents(const QString &version);
// Compares two version_components tuples element by element; the empty tuple sorts lowest.
int compareVersionComponents(const QVariantList &a, const QVariantList &b);

// Loads a manifest; nothing when path names nothing that exists. Throws ManifestError naming the
// file and the problem when the file is not valid literal syntax.
std::shared_ptr<Manifest> loadModule(const QString &path);

// Parses manifest text (the statements of a file).
std::shared_ptr<Manifest> parseManifest(const QString &text, const QString &fileName);

}  // namespace moduleUtils

Q_DECLARE_METATYPE(moduleUtils::Tuple)
Q_DECLARE_METATYPE(moduleUtils::Mapping)
