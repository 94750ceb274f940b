// Command line: arguments (separated by NUL bytes in the input) either parse, with unknown options
// dropped, or end in OptionError; the relaxed retry always ends.
#include "relaxedOptionParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList argv{QStringLiteral("/usr/bin/vexaInstaller")};
    for (const QByteArray &arg : QByteArray(reinterpret_cast<const char *>(data), int(size)).split('\0'))
        argv << QString::fromUtf8(arg);
    const int before = argv.size();
    try {
        RelaxedOptionParser().parse(argv);
    } catch (const OptionError &) {
    }
    try {
        const VxOptions options = setVxOptions(argv);
        if (options.positional.isEmpty() || argv.size() > before)
            std::abort();
    } catch (const OptionError &) {
    }
    return 0;
}
