// What the download and install stages and pages work on: the manifest, this machine's section of
// it, where the packages are stored, and the components chosen. The headless stages read it from
// the registration, the pages from the wizard fields; either way the shared logic reads it here.
#pragma once

#include "utils/core/moduleUtils.h"
#include "utils/core/registration.h"

#include <QString>
#include <QStringList>
#include <memory>

struct StageSelection {
    QString manifest_file_path;
    std::shared_ptr<moduleUtils::Manifest> manifest;
    QString selected_manifest_os_key;
    QString local_storage_directory;  // the manifest's directory joined with the OS key
    QString selected_component_group;
    QStringList install_components;
    QStringList uninstall_components;
};

// Why a headless stage cannot start: the exit status the run ends with and the reason.
struct StartupFailure {
    int status = 1;
    QString reason;
};

class StageBase {
public:
    virtual ~StageBase();

    const QString &manifest_file_path() const { return selection_.manifest_file_path; }
    const std::shared_ptr<moduleUtils::Manifest> &manifest() const { return selection_.manifest; }
    const QString &selected_manifest_os_key() const { return selection_.selected_manifest_os_key; }
    const QString &local_storage_directory() const { return selection_.local_storage_directory; }
    const QString &selected_component_group() const { return selection_.selected_component_group; }
    const QStringList &install_components() const { return selection_.install_components; }
    const QStringList &uninstall_components() const { return selection_.uninstall_components; }

    void setSelection(const StageSelection &selection) { selection_ = selection; }

    // The steps every headless stage starts with: find the registration's manifest (beside the
    // kickstart when needed), load it, choose this machine's key, and take the group and the
    // component lists. Logs at critical and answers false when there is nothing to work from.
    bool selectFromRegistration(const Registration &registration, const QString &vksPath);
    // Why selectFromRegistration answered false; empty after it succeeded.
    const QString &selectionProblem() const { return selectionProblem_; }
    // Why the chosen component lists cannot be followed: a name this machine's section of the
    // manifest does not have ("'vexa-wroker' is not a component of ... (closest: 'vexa-worker')");
    // empty when every name is there. A misspelt name would otherwise be left out in silence.
    QString unknownComponentProblem() const;

private:
    StageSelection selection_;
    QString selectionProblem_;
};
