// Manifests (.vmf) are files of NAME = LITERAL statements in Python's literal syntax, read as data
// and never run.
#pragma once

#include "utils/core/pyValue.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <stdexcept>

namespace moduleUtils {

// A manifest or literal that is not valid; the message names the file (when there is one), the
// line and the problem.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Digits "." digits "-" digits, then the rest; four groups; searched anywhere in the text.
extern const QRegularExpression ZMT_VERSION_RGX;

// Literal values are those of utils/pyValue.h: text -> QString, b'' byte string -> QByteArray,
// whole number -> qlonglong (pyvalue::BigInt beyond 64 bits), float -> double, True/False -> bool,
// None -> null QVariant, list -> QVariantList, tuple -> Tuple, mapping -> Mapping.
using Tuple = pyvalue::Tuple;
using Mapping = pyvalue::Mapping;

// Parses one literal expression, as python's ast.literal_eval would (without complex numbers,
// sets and Ellipsis). Throws ManifestError.
QVariant parseLiteral(const QString &text);

// A component record with its defaults applied.
struct Component {
    QString name;                 // "unknown" when absent
    QString display;              // "Unknown" when absent
    QString version;
    QString url;
    QString md5;                  // empty: no check (absent or None)
    QString sha256;               // lower-case hex; empty: no check (absent or None)
    QStringList grouping;
    QStringList exclusion;
    QStringList dependencies;
    Mapping record;               // the record as written
};

// A component group with its defaults applied.
struct Group {
    QString identifier;
    QString display;  // "Unknown" when absent
    QString name;     // the identifier when absent, None or empty
    Mapping record;
};

class Manifest {
public:
    bool has(const QString &name) const;
    // Throws ManifestError "manifest has no attribute '<name>'" when the file does not assign it.
    QVariant attribute(const QString &name) const;
    // The attribute as text; fallback when absent or not a text.
    QString text(const QString &name, const QString &fallback = QString()) const;
    QString version() const { return text(QStringLiteral("version")); }
    QVariantList versionComponents() const;  // the version_components tuple's items
    QString path() const { return filePath; }

    // The component records of an OS key of all_components, in install order (empty when the key
    // is absent or the records are not mappings).
    QList<Mapping> components(const QString &osKey) const;
    QList<Component> componentRecords(const QString &osKey) const;
    // The keys of all_components, sorted.
    QStringList osKeys() const;
    QList<Mapping> componentGroups() const;
    QList<Group> groups() const;

    QMap<QString, QVariant> attributes;
    QString filePath;
};

Component componentFrom(const Mapping &record);
Group groupFrom(const Mapping &record);

// Version sort key: (major, minor, build, rest), each a whole number when it reads as one, else
// text; empty when the version does not match ZMT_VERSION_RGX.
QVariantList versionComponents(const QString &version);
QVariantList versionComponents(const QVariant &version);
// Compares two version_components tuples element by element (numbers as numbers, texts as texts,
// a number below a text); a tuple that is a prefix of the other sorts first, so the empty tuple
// sorts lowest. Returns <0, 0 or >0.
int compareVersionComponents(const QVariantList &a, const QVariantList &b);

// The largest manifest file loadModule reads (real ones are a few kilobytes).
constexpr qint64 kMaxManifestBytes = 4 << 20;

// Loads a manifest; nothing when path is empty or names nothing that exists. Throws ManifestError
// naming the file and the problem when the file cannot be read, is not a regular file (a device,
// a FIFO, a folder; a link is followed), is larger than kMaxManifestBytes or is not valid
// literal syntax.
std::shared_ptr<Manifest> loadModule(const QString &path);

// Parses manifest text (the statements of a file); fileName is used in error messages.
std::shared_ptr<Manifest> parseManifest(const QString &text, const QString &fileName);

}  // namespace moduleUtils
