// Behaviour shared by the headless stages and the wizard pages: finding a kickstart's manifest and
// choosing the manifest's OS key for this machine.
#pragma once

#include <QString>

class GenericBase {
public:
    // The manifest of a kickstart: manifestPath when it exists, else the file of the same name
    // beside the kickstart; empty when neither exists.
    static QString getManifestFilePath(const QString &manifestPath, const QString &vksPath);
};
