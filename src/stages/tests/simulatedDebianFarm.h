// A simulated Debian machine for the headless stages: dpkg's answers come from a table of installed
// packages that `dpkg -i` and `dpkg -r` change, and a farm whose packages can already be in the
// storage directory, so a run fetches nothing.
#pragma once

#include "utils/base/commandRunner.h"
#include "utils/platform/hostNaming.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace simulatedDebianFarm {

inline const QString core = QStringLiteral("vexa-core");
inline const QString supervisor = QStringLiteral("vexa-supervisor");
inline const QString worker = QStringLiteral("vexa-worker");
inline const QString kManifestVersion = QStringLiteral("7.5-1");

// dpkg's database as the simulated machine has it; install workers change it from their threads.
class SimulatedDpkg {
public:
    explicit SimulatedDpkg(const QMap<QString, QString> &installed) : installed_(installed) {}

    std::optional<CommandResult> answer(const CommandRequest &request)
    {
        const QStringList &args = request.command.args;
        QMutexLocker lock(&mutex_);
        if (args.size() == 4 && args.at(0) == QLatin1String("/usr/bin/dpkg-query")) {
            const QString name = args.at(3);
            if (!installed_.contains(name))
                return CommandResult{1, {}, QStringLiteral("dpkg-query: no packages found matching ") + name};
            return CommandResult{0, QStringLiteral("install ok installed ") + installed_.value(name) + '\n', {}};
        }
        if (args.size() == 3 && args.at(0) == QLatin1String("/usr/bin/dpkg") && args.at(1) == QLatin1String("-i")) {
            // Packages are named NAME_VERSION.deb.
            const QString base = QFileInfo(args.at(2)).completeBaseName();
            installed_.insert(base.section(QLatin1Char('_'), 0, 0), base.section(QLatin1Char('_'), 1));
            return CommandResult{0, {}, {}};
        }
        if (args.size() == 4 && args.at(0) == QLatin1String("/usr/bin/dpkg") && args.at(1) == QLatin1String("-r")) {
            installed_.remove(args.at(3));
            return CommandResult{0, {}, {}};
        }
        return std::nullopt;
    }

private:
    QMutex mutex_;
    QMap<QString, QString> installed_;
};

// Writes, under root, a manifest of the three components for this machine, with every package
// stored and verified when storePackages is set; returns the manifest's path.
inline QString writeFarm(const QString &root, bool storePackages = true)
{
    const QString osKey = generalUtils::currentManifestOsKey();
    const QString storage = root + QStringLiteral("/farm/") + osKey;
    QDir().mkpath(storage);
    QString records;
    for (const QString &name : {core, supervisor, worker}) {
        const QString file = QStringLiteral("%1_%2.deb").arg(name, kManifestVersion);
        const QByteArray bytes = "package " + name.toUtf8();
        if (storePackages) {
            QFile package(storage + QLatin1Char('/') + file);
            EXPECT_TRUE(package.open(QIODevice::WriteOnly));
            package.write(bytes);
        }
        records += QStringLiteral("{'name': '%1', 'version': '%2', 'url': 'http://127.0.0.1:9/pkgs/%3', 'md5': '%4'},\n")
                       .arg(name, kManifestVersion, file,
                            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    const QString path = root + QStringLiteral("/farm/farm.vmf");
    QFile manifest(path);
    EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(QStringLiteral("version = '%1'\nall_components = {'%2': [\n%3]}\n")
                       .arg(kManifestVersion, osKey, records).toUtf8());
    return path;
}

}  // namespace simulatedDebianFarm
