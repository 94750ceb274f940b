// The os-release and lsb-release readers: any text parses without fault. os-release keys never hold
// the '=' that ends them nor begin with a blank, and values lose their quotes; an lsb-release
// result names all three fields, trimmed. The manifest name made from them never fails either.
#include "utils/platform/commonUtils.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The lines as the file readers see them (read in text mode: "\r\n" ends a line like "\n").
QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

bool isTrimmed(const QString &text) { return text == text.trimmed(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList lines = linesOf(QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)));

    const QMap<QString, QString> osRelease = commonUtils::parseOsRelease(lines);
    for (auto it = osRelease.constBegin(); it != osRelease.constEnd(); ++it) {
        if (it.key().contains(QLatin1Char('=')) || (!it.key().isEmpty() && it.key().at(0).isSpace()))
            std::abort();
        if (it.value().startsWith(QLatin1Char('\'')) || it.value().endsWith(QLatin1Char('\'')))
            std::abort();
    }

    const std::optional<commonUtils::Distribution> lsb = commonUtils::parseLsbRelease(lines);
    if (lsb) {
        for (const QString *field : {&lsb->name, &lsb->version, &lsb->codename}) {
            if (field->isEmpty() || !isTrimmed(*field))
                std::abort();
        }
    }

    const QString name = commonUtils::mapLinuxName(lsb ? lsb->name : osRelease.value(QStringLiteral("NAME")),
                                                   osRelease.value(QStringLiteral("ID")));
    if (osRelease.value(QStringLiteral("ID")).compare(QLatin1String("debian"), Qt::CaseInsensitive) == 0
        && name != QLatin1String("Debian"))
        std::abort();
    commonUtils::isDebianFamilyName(name);
    return 0;
}
