/*
 * Models Python values inside QVariant: tuples, ordered mappings and integers too large for 64
 * bits get their own meta types, and kindOf sorts any variant into one Kind that drives equality,
 * hashability and key signatures. equal compares numbers across Bool, Int, Big and Float as Python
 * does and recurses into sequences and mappings, while Tuple and Mapping comparisons call back
 * into equal. parseIntText and intFromBytesLE build a base-10^9 Magnitude, and makeInt turns it
 * into a qlonglong or, past 64 bits, a decimal BigInt. decodeUtf8 and encodeUtf8 convert text with
 * optional surrogate passthrough, and MappingBuilder indexes keys by signature so a repeated key
 * overwrites in place.
 */
#include "utils/core/pyValue.h"

#include <QVariantMap>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace pyvalue {

namespace {

// Other covers every type not listed; it is unhashable and falls back to QVariant's own == in
// equal.
enum class Kind { Null, Bool, Int, Big, Float, Text, Bytes, List, Tuple, Map, Other };

// Built-in ids are matched in the switch first; the custom ids are compared afterwards because
// qMetaTypeId is not a constant expression. QStringList counts as a List, and both QVariantMap and
// Mapping count as a Map.
Kind kindOf(const QVariant &v)
{
    if (!v.isValid())
        return Kind::Null;
    const int t = v.userType();
    switch (t) {
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return Kind::Int;
    case QMetaType::Double: return Kind::Float;
    case QMetaType::QString: return Kind::Text;
    case QMetaType::QByteArray: return Kind::Bytes;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return Kind::List;
    case QMetaType::QVariantMap: return Kind::Map;
    case QMetaType::Nullptr: return Kind::Null;
    default: break;
    }
    if (t == qMetaTypeId<Tuple>())
        return Kind::Tuple;
    if (t == qMetaTypeId<Mapping>())
        return Kind::Map;
    if (t == qMetaTypeId<BigInt>())
        return Kind::Big;
    return Kind::Other;
}

// Bool counts as a number, so True equals 1 and 1.0, as in Python.
bool isNumber(Kind k)
{
    return k == Kind::Bool || k == Kind::Int || k == Kind::Big || k == Kind::Float;
}

Mapping asMapping(const QVariant &v)
{
    if (v.userType() == qMetaTypeId<Mapping>())
        return v.value<Mapping>();
    Mapping m;
    // QVariantMap iterates in sorted key order, so the converted Mapping lists its items sorted by
    // key.
    const QVariantMap map = v.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        m.items.append({it.key(), it.value()});
    return m;
}

bool numbersEqual(const QVariant &a, Kind ka, const QVariant &b, Kind kb)
{
    if (ka == Kind::Big || kb == Kind::Big) {
        if (ka == Kind::Big && kb == Kind::Big)
            return a.value<BigInt>() == b.value<BigInt>();
        const QVariant &big = ka == Kind::Big ? a : b;
        const QVariant &other = ka == Kind::Big ? b : a;
        // BigInts never fit in 64 bits, so only an integral float can equal one.
        if ((ka == Kind::Big ? kb : ka) != Kind::Float)
            return false;
        // An integral double is printed without exponent and compared as text, e.g.
        // 18446744073709551616.0 gives "18446744073709551616", which equals a BigInt holding that
        // decimal string.
        const double d = other.toDouble();
        return std::isfinite(d) && std::floor(d) == d
               && QString::number(d, 'f', 0) == big.value<BigInt>().decimal;
    }
    // Any float side compares as doubles, so 1, True and 1.0 are all equal.
    if (ka == Kind::Float || kb == Kind::Float)
        return a.toDouble() == b.toDouble();
    return a.toLongLong() == b.toLongLong();
}

// Magnitudes of whole numbers in base 10^9 limbs, least significant first.
struct Magnitude {
    std::vector<quint32> limbs;

    // Multiplies by mul and adds add in place; limb*mul+carry fits 64 bits since limbs stay below
    // 10^9. Example: limbs {999999999}, mulAdd(10, 5) gives cur 9999999995, limb 999999995, carry
    // 9 pushed as a new limb: {999999995, 9}.
    void mulAdd(quint32 mul, quint32 add)
    {
        quint64 carry = add;
        for (quint32 &limb : limbs) {
            const quint64 cur = quint64(limb) * mul + carry;
            limb = quint32(cur % 1000000000u);
            carry = cur / 1000000000u;
        }
        while (carry) {
            limbs.push_back(quint32(carry % 1000000000u));
            carry /= 1000000000u;
        }
    }

    bool isZero() const
    {
        for (quint32 limb : limbs)
            if (limb)
                return false;
        return true;
    }

    // Leading zero limbs are skipped but the loop stops at index 0, so an all-zero or empty
    // magnitude prints "0". Lower limbs are padded to nine digits: {5, 1} gives "1000000005".
    QString toDecimal() const
    {
        int top = int(limbs.size()) - 1;
        while (top > 0 && limbs[size_t(top)] == 0)
            --top;
        if (top < 0)
            return QStringLiteral("0");
        QString out = QString::number(limbs[size_t(top)]);
        for (int i = top - 1; i >= 0; --i)
            out += QStringLiteral("%1").arg(limbs[size_t(i)], 9, 10, QLatin1Char('0'));
        return out;
    }

    // The magnitude when it is at most limit.
    bool toU64(quint64 limit, quint64 *out) const
    {
        // Checking after every limb keeps value at most limit (below 2^64) before the next
        // multiply by 10^9, so 128 bits never overflow.
        unsigned __int128 value = 0;
        for (int i = int(limbs.size()) - 1; i >= 0; --i) {
            value = value * 1000000000u + limbs[size_t(i)];
            if (value > limit)
                return false;
        }
        *out = quint64(value);
        return true;
    }
};

QVariant makeInt(bool negative, const Magnitude &mag)
{
    quint64 value = 0;
    // The negative limit is one larger because -2^63 is the smallest qlonglong.
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    if (mag.toU64(limit, &value)) {
        if (!negative)
            return QVariant(qlonglong(value));
        // Negating 2^63 as qlonglong would overflow, so the minimum is returned directly.
        return QVariant(value == (quint64(1) << 63) ? std::numeric_limits<qlonglong>::min()
                                                    : -qlonglong(value));
    }
    return bigInt((negative ? QStringLiteral("-") : QString()) + mag.toDecimal());
}

// Letters map case-insensitively to 10..35; isDigit also accepts non-ASCII decimal digits, which
// yield their digitValue.
int digitOf(QChar c)
{
    if (c.isDigit())
        return c.digitValue();
    const ushort u = c.unicode();
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'Z')
        return u - 'A' + 10;
    return -1;
}

}  // namespace

// Runs the registrations once per process; tuple, mapping and bigInt call it before wrapping
// values, so variants of these types always have a registered id.
void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Tuple>("pyvalue::Tuple");
        qRegisterMetaType<Mapping>("pyvalue::Mapping");
        qRegisterMetaType<BigInt>("pyvalue::BigInt");
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // Qt 6 finds the types' operator== itself.
        QMetaType::registerEqualsComparator<Tuple>();
        QMetaType::registerEqualsComparator<Mapping>();
        QMetaType::registerEqualsComparator<BigInt>();
#endif
    });
}

bool Tuple::operator==(const Tuple &o) const
{
    if (items.size() != o.items.size())
        return false;
    for (int i = 0; i < items.size(); ++i)
        if (!equal(items.at(i), o.items.at(i)))
            return false;
    return true;
}

// Linear scan with equal, so 1 and 1.0 hit the same item; an existing key keeps its position and
// only its value is replaced.
void Mapping::set(const QVariant &key, const QVariant &v)
{
    for (auto &item : items) {
        if (equal(item.first, key)) {
            item.second = v;
            return;
        }
    }
    items.append({key, v});
}

// Only keys stored as QString match; a key held as any other type is never found here.
QVariant Mapping::value(const QString &key, const QVariant &fallback) const
{
    for (const auto &item : items)
        if (item.first.userType() == QMetaType::QString && item.first.toString() == key)
            return item.second;
    return fallback;
}

bool Mapping::contains(const QString &key) const
{
    for (const auto &item : items)
        if (item.first.userType() == QMetaType::QString && item.first.toString() == key)
            return true;
    return false;
}

QStringList Mapping::textKeys() const
{
    QStringList keys;
    for (const auto &item : items)
        if (item.first.userType() == QMetaType::QString)
            keys << item.first.toString();
    return keys;
}

// Order-insensitive: sizes must match, then each key is looked up in o with equal and only the
// first matching key's value is compared.
bool Mapping::operator==(const Mapping &o) const
{
    if (items.size() != o.items.size())
        return false;
    for (const auto &item : items) {
        bool found = false;
        for (const auto &other : o.items) {
            if (equal(item.first, other.first)) {
                found = equal(item.second, other.second);
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

QVariant tuple(const QVariantList &items)
{
    registerTypes();
    return QVariant::fromValue(Tuple{items});
}

QVariant mapping(const Mapping &m)
{
    registerTypes();
    return QVariant::fromValue(m);
}

QVariant bigInt(const QString &decimal)
{
    registerTypes();
    return QVariant::fromValue(BigInt{decimal});
}

bool isTuple(const QVariant &v) { return kindOf(v) == Kind::Tuple; }
// isMapping accepts only the custom Mapping type, while isAnyMapping also accepts a plain
// QVariantMap.
bool isMapping(const QVariant &v) { return v.userType() == qMetaTypeId<Mapping>(); }
bool isAnyMapping(const QVariant &v) { return kindOf(v) == Kind::Map; }
bool isBigInt(const QVariant &v) { return kindOf(v) == Kind::Big; }
bool isText(const QVariant &v) { return kindOf(v) == Kind::Text; }

// Non-sequences give an empty list, the same result as an empty sequence.
QVariantList sequenceItems(const QVariant &v)
{
    switch (kindOf(v)) {
    case Kind::List: return v.toList();
    case Kind::Tuple: return v.value<Tuple>().items;
    default: return {};
    }
}

// Lists, maps and unknown types are unhashable; a tuple is hashable only if every item is, checked
// recursively.
bool isHashable(const QVariant &v)
{
    switch (kindOf(v)) {
    case Kind::List:
    case Kind::Map:
    case Kind::Other: return false;
    case Kind::Tuple:
        for (const QVariant &item : v.value<Tuple>().items)
            if (!isHashable(item))
                return false;
        return true;
    default: return true;
    }
}

bool equal(const QVariant &a, const QVariant &b)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    // Numbers are compared before the kind check because their kinds may differ, e.g. Int against
    // Float.
    if (isNumber(ka) && isNumber(kb))
        return numbersEqual(a, ka, b, kb);
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::Null: return true;
    case Kind::Text: return a.toString() == b.toString();
    case Kind::Bytes: return a.toByteArray() == b.toByteArray();
    case Kind::List:
    case Kind::Tuple: {
        const QVariantList x = sequenceItems(a), y = sequenceItems(b);
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (!equal(x.at(i), y.at(i)))
                return false;
        return true;
    }
    // QVariantMap and Mapping both convert to Mapping, so the two forms compare equal when their
    // items match.
    case Kind::Map: return asMapping(a) == asMapping(b);
    default: return a == b;
    }
}

// Follows Python int(text, base) rules: surrounding whitespace trimmed, one sign, a 0x/0o/0b
// prefix and single underscores between digits. Example: " -0x_1F " with base 0 gives prefix base
// 16, skips the underscore, reads 1 and F as 31, returns -31.
QVariant parseIntText(const QString &text, int base)
{
    int i = 0, end = text.size();
    while (i < end && text.at(i).isSpace())
        ++i;
    while (end > i && text.at(end - 1).isSpace())
        --end;
    bool negative = false;
    if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    bool prefixed = false;
    // The prefix is taken only when base is 0 or equals it; "0b1" in base 16 is read as digits 0,
    // b, 1, giving 177.
    if (end - i >= 2 && text.at(i) == QLatin1Char('0')) {
        const QChar p = text.at(i + 1).toLower();
        const int prefixBase = p == QLatin1Char('x') ? 16 : p == QLatin1Char('o') ? 8
                               : p == QLatin1Char('b') ? 2 : 0;
        if (prefixBase && (base == 0 || base == prefixBase)) {
            base = prefixBase;
            prefixed = true;
            i += 2;
        }
    }
    const bool literalDecimal = base == 0;
    if (base == 0)
        base = 10;
    if (base < 2 || base > 36)
        throw std::invalid_argument("unsupported base");
    if (prefixed && i < end && text.at(i) == QLatin1Char('_'))
        ++i;  // "0x_1f" is allowed
    if (i >= end)
        throw std::invalid_argument("no digits");
    // Early cap on raw length (underscores included) before any arithmetic; the exact digit count
    // is checked in the loop.
    if (end - i > kMaxIntDigits * 2)
        throw std::invalid_argument("too many digits");
    Magnitude mag;
    int digits = 0;
    bool lastUnderscore = false, nonZero = false;
    const QChar first = text.at(i);
    for (int k = i; k < end; ++k) {
        const QChar c = text.at(k);
        if (c == QLatin1Char('_')) {
            // An underscore may not start the digits, follow another or end them; the one allowed
            // right after a prefix was already skipped above.
            if (lastUnderscore || k == i)
                throw std::invalid_argument("misplaced underscore");
            lastUnderscore = true;
            continue;
        }
        lastUnderscore = false;
        const int d = digitOf(c);
        if (d < 0 || d >= base)
            throw std::invalid_argument("invalid digit");
        if (d)
            nonZero = true;
        if (++digits > kMaxIntDigits)
            throw std::invalid_argument("too many digits");
        mag.mulAdd(quint32(base), quint32(d));
    }
    if (lastUnderscore)
        throw std::invalid_argument("misplaced underscore");
    // As a literal, a decimal number may not start with 0 unless it is zero.
    if (literalDecimal && !prefixed && first == QLatin1Char('0') && nonZero)
        throw std::invalid_argument("leading zeros in a decimal number");
    // Zero never keeps a sign, so "-0" yields plain 0.
    return makeInt(negative && !mag.isZero(), mag);
}

// Reads a signed little-endian two's-complement integer; empty input is 0.
QVariant intFromBytesLE(const QByteArray &bytes)
{
    const int n = bytes.size();
    if (n == 0)
        return QVariant(qlonglong(0));
    const auto byteAt = [&](int i) { return quint8(bytes.at(i)); };
    const bool negative = byteAt(n - 1) & 0x80;
    if (n <= 8) {
        // Sign extension by seeding with all ones: bytes {0x00, 0x80} shift in as 0xFFFF...8000,
        // i.e. -32768.
        quint64 value = negative ? ~quint64(0) : 0;
        for (int i = n - 1; i >= 0; --i)
            value = (value << 8) | byteAt(i);
        return QVariant(qlonglong(value));
    }
    // Magnitude of a negative number: invert and add one.
    std::vector<quint8> mag(size_t(n), 0);
    unsigned carry = 1;
    for (int i = 0; i < n; ++i) {
        if (negative) {
            const unsigned v = unsigned(quint8(~byteAt(i))) + carry;
            mag[size_t(i)] = quint8(v & 0xff);
            carry = v >> 8;
        } else {
            mag[size_t(i)] = byteAt(i);
        }
    }
    Magnitude m;
    // Bytes are folded from the most significant end, each as one base-256 digit.
    for (int i = n - 1; i >= 0; --i)
        m.mulAdd(256, mag[size_t(i)]);
    return makeInt(negative, m);
}

// Accepts 1 to 4 byte sequences and rejects overlong forms (cp below min), values above 0x10FFFF
// and, unless allowed, surrogates; out is assigned only on success.
bool decodeUtf8(const QByteArray &bytes, QString *out, bool allowSurrogates)
{
    QString result;
    result.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            result.append(QChar(ushort(c)));
            ++i;
            continue;
        }
        int extra;
        uint cp;
        uint min;
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        // The continuation bytes occupy i+1..i+extra, so i+extra must be below n or the sequence
        // is truncated.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (!allowSurrogates && cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Code points above the BMP become a surrogate pair, e.g. F0 9F 98 80 gives U+1F600 as two
        // QChars.
        if (cp >= 0x10000) {
            result.append(QChar(QChar::highSurrogate(cp)));
            result.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            result.append(QChar(ushort(cp)));
        }
        i += extra + 1;
    }
    *out = result;
    return true;
}

// A valid surrogate pair becomes one 4-byte sequence; a lone surrogate is encoded like any other
// BMP value, e.g. U+D800 as ED A0 80, which decodeUtf8 reads back only with allowSurrogates.
QByteArray encodeUtf8(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 3);
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        uint cp = text.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Builds a text key whose equality follows equal for hashable values: a prefix letter keeps kinds
// apart, while Bool, Int, BigInt and integral floats share "i", so True, 1 and 1.0 all give "i1"
// and "1" gives "s1".
QString keySignature(const QVariant &key)
{
    switch (kindOf(key)) {
    case Kind::Null: return QStringLiteral("N");
    case Kind::Bool:
    case Kind::Int: return QStringLiteral("i") + QString::number(key.toLongLong());
    case Kind::Big: return QStringLiteral("i") + key.value<BigInt>().decimal;
    case Kind::Float: {
        const double d = key.toDouble();
        // Below 1e300 an integral double is printed in full as an integer; larger or fractional
        // values use 17 significant digits under "f".
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e300)
            return QStringLiteral("i") + QString::number(d, 'f', 0);
        return QStringLiteral("f") + QString::number(d, 'g', 17);
    }
    case Kind::Text: return QStringLiteral("s") + key.toString();
    case Kind::Bytes: return QStringLiteral("b") + QString::fromLatin1(key.toByteArray().toHex());
    case Kind::Tuple: {
        QString sig = QStringLiteral("(");
        for (const QVariant &item : key.value<Tuple>().items)
            sig += keySignature(item) + QLatin1Char(',');
        return sig + QLatin1Char(')');
    }
    default: return QStringLiteral("?");
    }
}

// A hash lookup on the signature replaces Mapping::set's linear scan; the first key is kept and
// later values overwrite, so set(1, "a") then set(1.0, "b") leaves one item, key 1, value "b".
void MappingBuilder::set(const QVariant &key, const QVariant &value)
{
    const QString sig = keySignature(key);
    const auto it = index_.constFind(sig);
    if (it != index_.constEnd()) {
        m_.items[*it].second = value;
        return;
    }
    index_.insert(sig, m_.items.size());
    m_.items.append({key, value});
}

}  // namespace pyvalue
