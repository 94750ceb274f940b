// A stand-in for the manifest page in the component page's tests.
#pragma once

#include <QLineEdit>
#include <QWizardPage>

namespace componentTests {

// Stands in for the manifest page: it owns the two fields the component page reads.
class ManifestFieldsPage : public QWizardPage {
public:
    ManifestFieldsPage()
    {
        registerField(QStringLiteral("manifest_file_path"), &path);
        registerField(QStringLiteral("selected_manifest_os_key"), &key);
    }
    QLineEdit path;
    QLineEdit key;
};

}  // namespace componentTests
