// Writes a mapping of texts as the protocol-5 pickle stream that python3's pickle.dumps writes for
// the same dict: PROTO 5, a FRAME around the opcodes (left out when shorter than 4 bytes, and
// closed before any text of 64 KiB or more, which goes outside frames), EMPTY_DICT, MEMOIZE, then
// the items (one SETITEM, or MARK ... SETITEMS in batches of 1000), STOP. A text equal to one
// already written is written as a memo reference.
#include "utils/core/kickstart.h"
#include "utils/core/pyValue.h"

#include <QHash>

namespace kickstart {

namespace {

constexpr int kFrameHeaderSize = 9;
constexpr int kFrameSizeMin = 4;
constexpr int kFrameSizeTarget = 64 * 1024;
constexpr int kBatchSize = 1000;

class Writer {
public:
    QByteArray out;

    void startFraming() { framing_ = true; }

    void write(const QByteArray &bytes)
    {
        if (framing_ && frameStart_ < 0) {
            frameStart_ = out.size();
            out.append(QByteArray(kFrameHeaderSize, char(0xfe)));
        }
        out.append(bytes);
    }
    void writeOp(char op) { write(QByteArray(1, op)); }

    void commitFrame()
    {
        if (!framing_ || frameStart_ < 0)
            return;
        const qint64 frameLen = out.size() - frameStart_ - kFrameHeaderSize;
        if (frameLen >= kFrameSizeMin)
            out.replace(frameStart_, kFrameHeaderSize, QByteArray(1, char(0x95)) + le(quint64(frameLen), 8));
        else
            out.remove(frameStart_, kFrameHeaderSize);
        frameStart_ = -1;
    }

    // Between objects a frame that has reached its target size is closed.
    void opcodeBoundary()
    {
        if (framing_ && frameStart_ >= 0 && out.size() - frameStart_ - kFrameHeaderSize >= kFrameSizeTarget)
            commitFrame();
    }

    void saveText(const QString &text)
    {
        const auto known = memo_.constFind(text);
        if (known != memo_.constEnd()) {
            if (*known < 256)
                write(QByteArray(1, 'h') + le(quint64(*known), 1));
            else
                write(QByteArray(1, 'j') + le(quint64(*known), 4));
        } else {
            const QByteArray utf8 = pyvalue::encodeUtf8(text);  // lone surrogates as python writes them
            const quint64 size = quint64(utf8.size());
            QByteArray header;
            if (size <= 0xff)
                header = QByteArray(1, char(0x8c)) + le(size, 1);
            else if (size <= 0xffffffffu)
                header = QByteArray(1, 'X') + le(size, 4);
            else
                header = QByteArray(1, char(0x8d)) + le(size, 8);
            writeLarge(header, utf8);
            memoize();
            memo_.insert(text, nextMemo_ - 1);
        }
        opcodeBoundary();
    }

    void memoize()
    {
        writeOp(char(0x94));
        ++nextMemo_;
    }

    static QByteArray le(quint64 value, int width)
    {
        QByteArray bytes(width, '\0');
        for (int i = 0; i < width; ++i, value >>= 8)
            bytes[i] = char(value & 0xff);
        return bytes;
    }

private:
    // Payloads of a frame's target size or more are written outside any frame.
    void writeLarge(const QByteArray &header, const QByteArray &payload)
    {
        const bool bypass = payload.size() >= kFrameSizeTarget;
        const bool framing = framing_;
        if (bypass) {
            commitFrame();
            framing_ = false;
        }
        write(header);
        write(payload);
        framing_ = framing;
    }

    bool framing_ = false;
    int frameStart_ = -1;
    int nextMemo_ = 0;
    QHash<QString, int> memo_;
};

}  // namespace

QByteArray dumpPickle(const QList<QPair<QString, QString>> &items)
{
    Writer w;
    w.write(QByteArray("\x80\x05", 2));
    w.startFraming();
    w.writeOp('}');
    w.memoize();
    if (items.size() == 1) {
        w.saveText(items.first().first);
        w.saveText(items.first().second);
        w.writeOp('s');
    } else if (!items.isEmpty()) {
        int next = 0;
        int inBatch;
        do {
            inBatch = 0;
            w.writeOp('(');
            while (next < items.size()) {
                w.saveText(items.at(next).first);
                w.saveText(items.at(next).second);
                ++next;
                if (++inBatch == kBatchSize)
                    break;
            }
            w.writeOp('u');
        } while (inBatch == kBatchSize);
    }
    w.opcodeBoundary();
    w.writeOp('.');
    w.commitFrame();
    return w.out;
}

}  // namespace kickstart
