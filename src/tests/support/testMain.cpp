// GoogleTest main for every test program: a QApplication exists for the whole run (tests run with
// QT_QPA_PLATFORM=offscreen), and its event loop is there for tests that wait on signals.
#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Pages that look for updates or manifests as soon as they are built must not reach the real
    // download host: unless a test points them elsewhere, they find nothing listening on loopback.
    if (qEnvironmentVariableIsEmpty("VEXA_DOWNLOAD_HOST"))
        qputenv("VEXA_DOWNLOAD_HOST", "http://127.0.0.1:9");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
