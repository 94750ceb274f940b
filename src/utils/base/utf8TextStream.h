// Text streams over files the installer reads and writes are UTF-8 whatever the locale says.
#pragma once

#include <QTextStream>

namespace utf8TextStream {

// Qt 5 reads and writes a stream in the locale's codec unless told otherwise; Qt 6 streams are
// UTF-8 from the start.
inline void use(QTextStream &stream)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    stream.setCodec("UTF-8");
#else
    stream.setEncoding(QStringConverter::Utf8);
#endif
}

}  // namespace utf8TextStream
