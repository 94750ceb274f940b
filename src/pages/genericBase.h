// Behaviour shared by the headless stages and the wizard pages: finding a kickstart's manifest and
// choosing the manifest's OS key for this machine.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

namespace moduleUtils {
class Manifest;
}

class GenericBase {
public:
    // The manifest of a kickstart: manifestPath when it exists, else the file of the same name
    // beside the kickstart; empty when neither exists.
    static QString getManifestFilePath(const QString &manifestPath, const QString &vksPath);

    // The OS key to use with the manifest: this machine's key, or its CENTOS / RHEL_Server
    // counterpart when only that one is in the manifest, else what handleMismatchedOS answers.
    static QString determineSelectedManifestOSKey(const moduleUtils::Manifest &manifest);

    // A manifest without this machine's key. With a combo box (the manifest page) the user is
    // offered every key of the manifest and the answer is "warn"; without one the support
    // message is logged and the answer is "invalid". A given text widget is hidden.
    static QString handleMismatchedOS(const moduleUtils::Manifest &manifest,
                                      QWidget *textWidget = nullptr,
                                      QComboBox *comboWidget = nullptr);

    // The OS keys of the manifest's all_components, in the order of the file.
    static QStringList manifestOsKeys(const moduleUtils::Manifest &manifest);
};
