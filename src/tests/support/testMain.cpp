// GoogleTest main for every test program: a QApplication exists for the whole run (tests run with
// QT_QPA_PLATFORM=offscreen), and its event loop is there for tests that wait on signals.
#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
