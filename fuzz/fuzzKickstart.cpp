// Kickstart reader: any bytes either read as plain data or end in kickstart::Error. A registration
// that reads, written back and read again, gives the same nine texts.
#include "utils/core/kickstart.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    Registration reg;
    try {
        reg = kickstart::registrationFrom(kickstart::loadPickle(bytes));
    } catch (const kickstart::Error &) {
        return 0;
    }
    const auto items = kickstart::kickstartItems(reg);
    const Registration again = kickstart::registrationFrom(kickstart::loadPickle(kickstart::dumpPickle(items)));
    for (const auto &item : items)
        if (again.value(item.first).toString() != item.second)
            std::abort();
    return 0;
}
