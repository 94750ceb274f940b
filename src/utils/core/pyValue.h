// The plain-data values that kickstart files (pickles) and manifests (Python literals) hold, as
// QVariant: text -> QString, byte string -> QByteArray, whole number -> qlonglong (BigInt beyond 64
// bits), floating-point number -> double, True/False -> bool, None -> a null QVariant,
// list -> QVariantList, tuple -> Tuple, mapping -> Mapping (ordered, any hashable key).
// The pickle reader gives QVariantMap instead of Mapping where every key is a text.
#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace pyvalue {

struct Tuple {
    QVariantList items;
    bool operator==(const Tuple &o) const;
    bool operator!=(const Tuple &o) const { return !(*this == o); }
};

// A mapping as written: keys keep their first position, a repeated key takes the last value.
struct Mapping {
    QList<QPair<QVariant, QVariant>> items;

    // Python's d[key] = value: replaces the value of an equal key, else appends.
    void set(const QVariant &key, const QVariant &value);
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    bool contains(const QString &key) const;
    QStringList textKeys() const;
    bool operator==(const Mapping &o) const;
    bool operator!=(const Mapping &o) const { return !(*this == o); }
};

// A whole number that does not fit in 64 bits, as canonical decimal text ("-123...").
struct BigInt {
    QString decimal;
    bool operator==(const BigInt &o) const { return decimal == o.decimal; }
    bool operator!=(const BigInt &o) const { return decimal != o.decimal; }
};

// Registers the types and their equality with Qt's meta-type system (idempotent).
void registerTypes();

QVariant tuple(const QVariantList &items);
QVariant mapping(const Mapping &m);
QVariant bigInt(const QString &decimal);

bool isTuple(const QVariant &v);
bool isMapping(const QVariant &v);     // a pyvalue::Mapping
bool isAnyMapping(const QVariant &v);  // a pyvalue::Mapping or a QVariantMap
bool isBigInt(const QVariant &v);
bool isText(const QVariant &v);  // a QString

// The items of a list or tuple; empty for anything else.
QVariantList sequenceItems(const QVariant &v);

// Python's hashability: scalars and tuples of hashable values may be mapping keys.
bool isHashable(const QVariant &v);

// Python's == for plain data: 1 == 1.0 == True, text never equals bytes, containers element-wise.
bool equal(const QVariant &a, const QVariant &b);

// Whole-number text as Python's int() reads it in the given base (0: from the prefix as a literal
// would, 2..36 plain): blanks around, a sign, digits with single underscores between them.
// Gives qlonglong or BigInt; throws std::invalid_argument with a short reason.
QVariant parseIntText(const QString &text, int base);

// A two's-complement little-endian whole number (pickle's LONG1/LONG4).
QVariant intFromBytesLE(const QByteArray &bytes);

// Decodes strict UTF-8 (no overlong forms); false when the bytes are not UTF-8. Encoded surrogates
// are refused unless allowed (Python's "surrogatepass", which pickles use for lone surrogates).
bool decodeUtf8(const QByteArray &bytes, QString *out, bool allowSurrogates = false);

// Encodes as Python's "surrogatepass" does: a surrogate pair is one code point of four bytes, a
// lone surrogate is written as its own three bytes (where QString::toUtf8 would put a replacement
// character), so decodeUtf8 with surrogates allowed gives the same text back.
QByteArray encodeUtf8(const QString &text);

// Builds a Mapping the way Python fills a dict, in linear time: an equal key keeps its first
// position and takes the last value.
class MappingBuilder {
public:
    void set(const QVariant &key, const QVariant &value);
    Mapping take() { return std::move(m_); }

private:
    Mapping m_;
    QHash<QString, int> index_;
};

// A text that is equal for keys Python treats as equal (1, 1.0 and True alike).
QString keySignature(const QVariant &hashableKey);

// The largest whole number the readers convert, in decimal digits (as Python's int() limit).
constexpr int kMaxIntDigits = 4300;

}  // namespace pyvalue

Q_DECLARE_METATYPE(pyvalue::Tuple)
Q_DECLARE_METATYPE(pyvalue::Mapping)
Q_DECLARE_METATYPE(pyvalue::BigInt)
