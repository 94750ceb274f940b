// vxFarmStatus: asks a supervisor whether it is there and lists the workers it knows, through the
// farm API library alone.
//
//   vxFarmStatus [SUPERVISOR]     SUPERVISOR: host, host:port or address; default: vx.conf's
//
// Exit status: 0 the supervisor answered, 1 the farm API is not available, 2 nobody answered.
#include <QCoreApplication>
#include <QTextStream>
#include <optional>

#include "vx/vx.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = app.arguments().mid(1);

    if (!vx::available()) {
        err << "The farm API is not available (its native core could not be loaded).\n";
        return 1;
    }
    const std::optional<QString> supervisor =
        arguments.isEmpty() ? std::nullopt : std::optional<QString>(arguments.first());
    if (supervisor)
        vx::setsupervisor(*supervisor);

    const QVariantMap found = vx::ping(std::nullopt, true).toMap();
    if (found.isEmpty()) {
        err << "No supervisor answered.\n";
        return 2;
    }
    out << "supervisor " << found.value(QStringLiteral("address")).toString() << " version "
        << found.value(QStringLiteral("version")).toString() << " on " << found.value(QStringLiteral("os")).toString()
        << "\n";
    try {
        for (const vx::Host &host : vx::hostinfo())
            out << "worker " << host.value(QStringLiteral("name")).toString() << " "
                << host.value(QStringLiteral("state")).toString() << "\n";
    } catch (const vx::Error &error) {
        err << "Cannot list the workers: " << error.message() << "\n";
    } catch (const std::exception &error) {
        err << "Cannot list the workers: " << error.what() << "\n";
    }
    return 0;
}
