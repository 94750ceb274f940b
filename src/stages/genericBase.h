// Behaviour shared by the headless stages and the wizard pages: finding a kickstart's manifest and
// choosing the manifest's OS key for this machine.
#pragma once

#include <QString>
#include <QStringList>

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

    // What to do about a manifest without this machine's key. A page that can let the user pick
    // another key hides its key text and shows a combo box with `choices`, `chosen` selected.
    struct MismatchedOs {
        QString status;       // "warn" when the user is offered the keys, else "invalid"
        QStringList choices;  // "Select alternate..." and every key of the manifest, sorted
        int chosen = 0;       // the only key when there is one, else the "Select alternate..." entry
    };

    // A manifest without this machine's key. When the user can choose (the manifest page) every key
    // of the manifest is offered and the status is "warn"; otherwise the support message is logged
    // and the status is "invalid".
    static MismatchedOs handleMismatchedOS(const moduleUtils::Manifest &manifest, bool userCanChoose = false);

    // The OS keys of the manifest's all_components, in the order of the file.
    static QStringList manifestOsKeys(const moduleUtils::Manifest &manifest);
};
