// Stands in for the manifest and component pages in front of the download page: it owns every
// field the download page reads, each a hidden line edit the caller fills.
#pragma once

#include <QLineEdit>
#include <QWizardPage>

class SelectionFieldsPage : public QWizardPage {
public:
    SelectionFieldsPage()
    {
        for (QLineEdit *edit : {&path, &key, &vks, &group, &install, &uninstall}) {
            edit->setParent(this);
            edit->hide();
        }
        registerField(QStringLiteral("manifest_file_path"), &path);
        registerField(QStringLiteral("selected_manifest_os_key"), &key);
        registerField(QStringLiteral("vks_load_path"), &vks);
        registerField(QStringLiteral("selected_component_group"), &group);
        registerField(QStringLiteral("install_components"), &install);
        registerField(QStringLiteral("uninstall_components"), &uninstall);
    }
    QLineEdit path, key, vks, group, install, uninstall;
};
