// Reads one pickled object. Kickstart files are replayed by root, so only the opcodes of plain data
// are accepted; any opcode that looks up, constructs or calls something rejects the whole stream
// before any of it is used. The stream is first built into a graph of nodes (pickles share and
// later fill memoised lists and mappings), then converted to QVariant with limits on depth and on
// the size that shared references expand to.
#include "utils/core/kickstart.h"
#include "utils/core/pyValue.h"

#include <QHash>
#include <QRegularExpression>
#include <QVariantMap>
#include <cstring>
#include <vector>

namespace kickstart {

namespace {

constexpr int kMaxInputBytes = 1 << 20;
constexpr int kMaxNodes = 1 << 20;
constexpr int kMaxMemo = 1 << 18;
constexpr int kMaxDepth = 100;
constexpr quint64 kMaxExpanded = 1000000;
constexpr int kMaxLongBytes = 4096;

struct Node {
    enum Kind : quint8 { Scalar, List, Tuple, Dict };
    Kind kind = Scalar;
    bool hashable = true;
    QVariant scalar;
    std::vector<int> items;  // list and tuple items; for a mapping keys and values alternate
};

// A problem found by a decoding helper; the reader adds where it happened.
struct BadData {
    std::string reason;
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

const char *rejectedOpcodeName(quint8 op)
{
    switch (op) {
    case '0': return "POP";
    case '1': return "POP_MARK";
    case '2': return "DUP";
    case 'P': return "PERSID";
    case 'Q': return "BINPERSID";
    case 'R': return "REDUCE";
    case 'b': return "BUILD";
    case 'c': return "GLOBAL";
    case 'i': return "INST";
    case 'o': return "OBJ";
    case 0x81: return "NEWOBJ";
    case 0x82: return "EXT1";
    case 0x83: return "EXT2";
    case 0x84: return "EXT4";
    case 0x8f: return "EMPTY_SET";
    case 0x90: return "ADDITEMS";
    case 0x91: return "FROZENSET";
    case 0x92: return "NEWOBJ_EX";
    case 0x93: return "STACK_GLOBAL";
    case 0x97: return "NEXT_BUFFER";
    case 0x98: return "READONLY_BUFFER";
    default: return nullptr;
    }
}

// Python's bytes escape decoding (codecs.escape_decode), used by the 8-bit STRING opcode.
QByteArray decodeEscapes(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    const int n = in.size();
    for (int i = 0; i < n; ++i) {
        const char c = in.at(i);
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (++i >= n)
            throw BadData{"STRING ends with a lone backslash"};
        const char e = in.at(i);
        switch (e) {
        case '\n': break;
        case '\\': out.append('\\'); break;
        case '\'': out.append('\''); break;
        case '"': out.append('"'); break;
        case 'a': out.append('\a'); break;
        case 'b': out.append('\b'); break;
        case 'f': out.append('\f'); break;
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'v': out.append('\v'); break;
        case 'x': {
            if (i + 2 >= n || hexValue(in.at(i + 1)) < 0 || hexValue(in.at(i + 2)) < 0)
                throw BadData{"invalid \\x escape in STRING"};
            out.append(char(hexValue(in.at(i + 1)) * 16 + hexValue(in.at(i + 2))));
            i += 2;
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int v = e - '0';
                for (int k = 0; k < 2 && i + 1 < n && in.at(i + 1) >= '0' && in.at(i + 1) <= '7'; ++k)
                    v = v * 8 + (in.at(++i) - '0');
                out.append(char(v & 0xff));
            } else {
                out.append('\\');
                out.append(e);
            }
        }
    }
    return out;
}

// Python's "raw-unicode-escape" decoding, used by the protocol-0 UNICODE opcode: bytes are
// Latin-1 characters except \uXXXX and \UXXXXXXXX after an odd run of backslashes.
QString decodeRawUnicodeEscape(const QByteArray &in)
{
    QString out;
    const int n = in.size();
    int i = 0;
    while (i < n) {
        const quint8 c = quint8(in.at(i));
        if (c != '\\') {
            out.append(QChar(ushort(c)));
            ++i;
            continue;
        }
        const int start = i;
        while (i < n && in.at(i) == '\\')
            ++i;
        const int run = i - start;
        out.append(QString(run, QLatin1Char('\\')));
        if (run % 2 == 0 || i >= n || (in.at(i) != 'u' && in.at(i) != 'U'))
            continue;
        out.chop(1);
        const int digits = in.at(i) == 'u' ? 4 : 8;
        ++i;
        uint cp = 0;
        for (int k = 0; k < digits; ++k, ++i) {
            if (i >= n || hexValue(in.at(i)) < 0)
                throw BadData{"truncated \\uXXXX escape in UNICODE"};
            cp = cp * 16 + uint(hexValue(in.at(i)));
        }
        if (cp > 0x10FFFF)
            throw BadData{"\\Uxxxxxxxx out of range in UNICODE"};
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(ushort(cp)));
        }
    }
    return out;
}

// The whole byte array as Latin-1 (QString::fromLatin1(QByteArray) would stop at a NUL byte).
QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

QString asciiText(const QByteArray &bytes, const char *opcode)
{
    for (char c : bytes)
        if (quint8(c) > 127)
            throw BadData{std::string(opcode) + " holds a byte above 127, which is not ASCII"};
    return latin1(bytes);
}

// float() of the text Python writes for FLOAT: a decimal number, inf or nan. Overflow is an
// error, underflow gives zero, as in python.
double parseFloatLine(const QByteArray &line)
{
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    static const QRegularExpression special(QStringLiteral("^[+-]?(inf|infinity|nan)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString text = latin1(line);
    if (special.match(text).hasMatch()) {
        const QString lower = text.toLower();
        if (lower.endsWith(QLatin1String("nan")))
            return qQNaN();
        return lower.startsWith(QLatin1Char('-')) ? -qInf() : qInf();
    }
    if (!decimal.match(text).hasMatch())
        throw BadData{"FLOAT is not a number"};
    bool ok = false;
    const double d = text.toDouble(&ok);  // QByteArray::toDouble gives 0 for an overflow on Qt 6
    if (!ok && d != 0.0)
        throw BadData{"FLOAT is out of range"};
    return d;
}

class Reader {
public:
    explicit Reader(const QByteArray &data) : data_(data) {}

    QVariant run();

private:
    [[noreturn]] void fail(const std::string &reason) const
    {
        throw Error(reason + " (at byte " + std::to_string(opStart_) + ")");
    }

    const char *take(quint64 n)
    {
        if (n > quint64(data_.size() - pos_))
            fail("pickle data was truncated");
        const char *p = data_.constData() + pos_;
        pos_ += int(n);
        return p;
    }
    quint64 readLE(int n)
    {
        const auto *p = reinterpret_cast<const quint8 *>(take(quint64(n)));
        quint64 v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }
    QByteArray readBytes(quint64 n) { const char *p = take(n); return QByteArray(p, int(n)); }
    QByteArray readLine()
    {
        const int nl = data_.indexOf('\n', pos_);
        if (nl < 0)
            fail("pickle data was truncated");
        QByteArray line = data_.mid(pos_, nl - pos_);
        pos_ = nl + 1;
        return line;
    }

    int newNode(Node::Kind kind, QVariant scalar = QVariant())
    {
        if (int(nodes_.size()) >= kMaxNodes)
            fail("too many objects");
        Node node;
        node.kind = kind;
        node.hashable = kind == Node::Scalar;
        node.scalar = std::move(scalar);
        nodes_.push_back(std::move(node));
        return int(nodes_.size()) - 1;
    }
    void push(int node) { stack_.push_back(node); }
    void pushScalar(QVariant v) { push(newNode(Node::Scalar, std::move(v))); }
    int fence() const { return marks_.empty() ? 0 : marks_.back(); }
    void need(int count) const
    {
        if (int(stack_.size()) - fence() < count)
            fail("unpickling stack underflow");
    }
    int pop()
    {
        need(1);
        const int top = stack_.back();
        stack_.pop_back();
        return top;
    }
    // Pops the topmost mark; returns where the items after it begin.
    int popMark()
    {
        if (marks_.empty())
            fail("could not find MARK");
        const int at = marks_.back();
        marks_.pop_back();
        return at;
    }
    std::vector<int> popFrom(int at)
    {
        std::vector<int> items(stack_.begin() + at, stack_.end());
        stack_.resize(size_t(at));
        return items;
    }
    int makeTuple(std::vector<int> items)
    {
        const int t = newNode(Node::Tuple);
        bool hashable = true;
        for (int item : items)
            hashable = hashable && nodes_[size_t(item)].hashable;
        nodes_[size_t(t)].hashable = hashable;
        nodes_[size_t(t)].items = std::move(items);
        return t;
    }
    void addToList(int list, const std::vector<int> &items)
    {
        if (nodes_[size_t(list)].kind != Node::List)
            fail("APPEND to an object that is not a list");
        auto &dst = nodes_[size_t(list)].items;
        dst.insert(dst.end(), items.begin(), items.end());
    }
    void addToDict(int dict, const std::vector<int> &pairs)
    {
        if (nodes_[size_t(dict)].kind != Node::Dict)
            fail("SETITEM on an object that is not a mapping");
        if (pairs.size() % 2)
            fail("odd number of items for SETITEMS");
        for (size_t i = 0; i < pairs.size(); i += 2)
            if (!nodes_[size_t(pairs[i])].hashable)
                fail("unhashable mapping key");
        auto &dst = nodes_[size_t(dict)].items;
        dst.insert(dst.end(), pairs.begin(), pairs.end());
    }
    void memoPut(quint64 index)
    {
        need(1);
        if (index > 0xffffffffu)
            fail("memo index out of range");
        if (!memo_.contains(quint32(index)) && memo_.size() >= kMaxMemo)
            fail("too many memo entries");
        memo_.insert(quint32(index), stack_.back());
    }
    void memoGet(quint64 index)
    {
        const auto it = index <= 0xffffffffu ? memo_.constFind(quint32(index)) : memo_.constEnd();
        if (it == memo_.constEnd())
            fail("memo value not found at index " + std::to_string(index));
        push(*it);
    }
    quint64 lineIndex(const char *opcode)
    {
        QVariant v;
        try {
            v = pyvalue::parseIntText(latin1(readLine()), 10);
        } catch (const std::invalid_argument &) {
            fail(std::string(opcode) + " argument is not a number");
        }
        if (pyvalue::isBigInt(v) || v.toLongLong() < 0)
            fail(std::string("negative or huge ") + opcode + " argument");
        return quint64(v.toLongLong());
    }
    QVariant intFromText(const QByteArray &text, const char *opcode)
    {
        try {
            return pyvalue::parseIntText(latin1(text), 0);
        } catch (const std::invalid_argument &e) {
            fail(std::string(opcode) + " is not a whole number: " + e.what());
        }
    }
    QString utf8(const QByteArray &bytes)
    {
        QString text;
        if (!pyvalue::decodeUtf8(bytes, &text, true))
            fail("text is not valid UTF-8");
        return text;
    }

    void step(quint8 op);
    QVariant convert(int node, int depth);

    const QByteArray &data_;
    int pos_ = 0;
    int opStart_ = 0;
    bool stopped_ = false;
    std::vector<Node> nodes_;
    std::vector<int> stack_;
    std::vector<int> marks_;
    QHash<quint32, int> memo_;

    // Conversion state per node.
    std::vector<QVariant> converted_;
    std::vector<quint8> state_;  // 0 new, 1 converting, 2 done
    std::vector<int> height_;
    std::vector<quint64> expanded_;
};

void Reader::step(quint8 op)
{
    switch (op) {
    case 0x80: {  // PROTO
        const quint64 proto = readLE(1);
        if (proto > 5)
            fail("unsupported pickle protocol: " + std::to_string(proto));
        break;
    }
    case 0x95:  // FRAME: the frame's bytes must be there; opcodes are read through it
        if (readLE(8) > quint64(data_.size() - pos_))
            fail("pickle data was truncated");
        break;
    case '(': marks_.push_back(int(stack_.size())); break;
    case '.': stopped_ = true; break;

    case '}': push(newNode(Node::Dict)); nodes_.back().hashable = false; break;
    case ']': push(newNode(Node::List)); nodes_.back().hashable = false; break;
    case ')': push(makeTuple({})); break;
    case 'd': {
        const std::vector<int> items = popFrom(popMark());
        if (items.size() % 2)
            fail("odd number of items for DICT");
        const int d = newNode(Node::Dict);
        nodes_[size_t(d)].hashable = false;
        addToDict(d, items);
        push(d);
        break;
    }
    case 'l': {
        std::vector<int> items = popFrom(popMark());
        const int l = newNode(Node::List);
        nodes_[size_t(l)].hashable = false;
        nodes_[size_t(l)].items = std::move(items);
        push(l);
        break;
    }
    case 't': push(makeTuple(popFrom(popMark()))); break;
    case 0x85:
    case 0x86:
    case 0x87: {  // TUPLE1, TUPLE2, TUPLE3
        const int count = op - 0x84;
        need(count);
        push(makeTuple(popFrom(int(stack_.size()) - count)));
        break;
    }
    case 'a': {  // APPEND
        need(2);
        const int value = pop();
        addToList(stack_.back(), {value});
        break;
    }
    case 'e': {  // APPENDS
        const int at = popMark();
        if (at - 1 < fence())
            fail("unpickling stack underflow");
        const std::vector<int> items = popFrom(at);
        addToList(stack_.back(), items);
        break;
    }
    case 's': {  // SETITEM
        need(3);
        const int value = pop();
        const int key = pop();
        addToDict(stack_.back(), {key, value});
        break;
    }
    case 'u': {  // SETITEMS
        const int at = popMark();
        if (at - 1 < fence())
            fail("unpickling stack underflow");
        const std::vector<int> items = popFrom(at);
        addToDict(stack_.back(), items);
        break;
    }

    case 'S': {  // STRING: a quoted, escaped 8-bit string
        const QByteArray line = readLine();
        if (line.size() < 2 || line.front() != line.back() || (line.front() != '\'' && line.front() != '"'))
            fail("the STRING opcode argument must be quoted");
        pushScalar(asciiText(decodeEscapes(line.mid(1, line.size() - 2)), "STRING"));
        break;
    }
    case 'T': {  // BINSTRING
        const qint32 n = qint32(quint32(readLE(4)));
        if (n < 0)
            fail("BINSTRING pickle has negative byte count");
        pushScalar(asciiText(readBytes(quint64(n)), "BINSTRING"));
        break;
    }
    case 'U': pushScalar(asciiText(readBytes(readLE(1)), "SHORT_BINSTRING")); break;
    case 'V': pushScalar(decodeRawUnicodeEscape(readLine())); break;
    case 'X': pushScalar(utf8(readBytes(readLE(4)))); break;
    case 0x8c: pushScalar(utf8(readBytes(readLE(1)))); break;
    case 0x8d: pushScalar(utf8(readBytes(readLE(8)))); break;
    case 'B': pushScalar(readBytes(readLE(4))); break;
    case 'C': pushScalar(readBytes(readLE(1))); break;
    case 0x8e:
    case 0x96: pushScalar(readBytes(readLE(8))); break;  // BINBYTES8, BYTEARRAY8

    case 'N': pushScalar(QVariant()); break;
    case 0x88: pushScalar(true); break;
    case 0x89: pushScalar(false); break;
    case 'I': {
        const QByteArray line = readLine();
        if (line == "01" || line == "00")
            pushScalar(line == "01");
        else
            pushScalar(intFromText(line, "INT"));
        break;
    }
    case 'L': {
        QByteArray line = readLine();
        if (line.endsWith('L'))
            line.chop(1);
        pushScalar(intFromText(line, "LONG"));
        break;
    }
    case 'J': pushScalar(qlonglong(qint32(quint32(readLE(4))))); break;
    case 'K': pushScalar(qlonglong(readLE(1))); break;
    case 'M': pushScalar(qlonglong(readLE(2))); break;
    case 0x8a:
    case 0x8b: {  // LONG1, LONG4
        const qint64 n = op == 0x8a ? qint64(readLE(1)) : qint64(qint32(quint32(readLE(4))));
        if (n < 0)
            fail("LONG pickle has negative byte count");
        if (n > kMaxLongBytes)
            fail("whole number too large");
        pushScalar(pyvalue::intFromBytesLE(readBytes(quint64(n))));
        break;
    }
    case 'F': {
        pushScalar(parseFloatLine(readLine()));
        break;
    }
    case 'G': {
        const auto *p = reinterpret_cast<const quint8 *>(take(8));
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | p[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        pushScalar(d);
        break;
    }

    case 'p': memoPut(lineIndex("PUT")); break;
    case 'q': memoPut(readLE(1)); break;
    case 'r': memoPut(readLE(4)); break;
    case 0x94: memoPut(quint64(memo_.size())); break;  // MEMOIZE
    case 'g': memoGet(lineIndex("GET")); break;
    case 'h': memoGet(readLE(1)); break;
    case 'j': memoGet(readLE(4)); break;

    default: {
        const char *name = rejectedOpcodeName(op);
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", op);
        if (name)
            fail(std::string("opcode ") + name + " (" + hex + ") is not allowed in a kickstart file");
        fail(std::string("unknown opcode ") + hex);
    }
    }
}

QVariant Reader::convert(int id, int depth)
{
    if (depth > kMaxDepth)
        fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    const size_t n = size_t(id);
    if (state_[n] == 1)
        fail("recursive structure");
    if (state_[n] == 2) {
        if (depth + height_[n] > kMaxDepth)
            fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        return converted_[n];
    }
    state_[n] = 1;
    const Node &node = nodes_[n];
    int height = 0;
    quint64 expanded = 1;
    auto child = [&](int c) {
        QVariant v = convert(c, depth + 1);
        height = std::max(height, height_[size_t(c)] + 1);
        expanded += expanded_[size_t(c)];
        if (expanded > kMaxExpanded)
            fail("too many shared references");
        return v;
    };
    QVariant result;
    switch (node.kind) {
    case Node::Scalar: result = node.scalar; break;
    case Node::List:
    case Node::Tuple: {
        QVariantList items;
        items.reserve(int(node.items.size()));
        for (int c : node.items)
            items.append(child(c));
        result = node.kind == Node::List ? QVariant(items) : pyvalue::tuple(items);
        break;
    }
    case Node::Dict: {
        std::vector<QVariant> parts;
        parts.reserve(node.items.size());
        bool textKeys = true;
        for (size_t i = 0; i < node.items.size(); ++i) {
            parts.push_back(child(node.items[i]));
            if (i % 2 == 0 && !pyvalue::isText(parts.back()))
                textKeys = false;
        }
        if (textKeys) {
            QVariantMap map;
            for (size_t i = 0; i < parts.size(); i += 2)
                map.insert(parts[i].toString(), parts[i + 1]);
            result = map;
        } else {
            pyvalue::MappingBuilder builder;
            for (size_t i = 0; i < parts.size(); i += 2)
                builder.set(parts[i], parts[i + 1]);
            result = pyvalue::mapping(builder.take());
        }
        break;
    }
    }
    state_[n] = 2;
    height_[n] = height;
    expanded_[n] = expanded;
    converted_[n] = result;
    return result;
}

QVariant Reader::run()
{
    if (data_.size() > kMaxInputBytes)
        throw Error("kickstart data larger than " + std::to_string(kMaxInputBytes) + " bytes");
    while (!stopped_) {
        opStart_ = pos_;
        if (pos_ >= data_.size())
            fail("pickle data was truncated");
        try {
            step(quint8(data_.at(pos_++)));
        } catch (const BadData &bad) {
            fail(bad.reason);
        }
    }
    opStart_ = pos_ - 1;
    const int root = pop();
    converted_.resize(nodes_.size());
    state_.assign(nodes_.size(), 0);
    height_.assign(nodes_.size(), 0);
    expanded_.assign(nodes_.size(), 0);
    return convert(root, 0);
}

}  // namespace

QVariant loadPickle(const QByteArray &bytes)
{
    pyvalue::registerTypes();
    Reader reader(bytes);
    return reader.run();
}

}  // namespace kickstart
