#include "stages/stageBase.h"

#include "stages/stageSupport.h"
#include "utils/base/log.h"

StageBase::~StageBase() = default;

bool StageBase::selectFromRegistration(const Registration &registration, const QString &vksPath)
{
    const stageSupport::LoadedManifest loaded = stageSupport::loadManifest(registration, vksPath);
    if (!loaded.problem.isEmpty()) {
        // Nothing can be fetched or installed without a manifest and a section for this machine.
        VLOG_CRITICAL(loaded.problem);
        return false;
    }
    StageSelection selection;
    selection.manifest_file_path = loaded.path;
    selection.manifest = loaded.manifest;
    selection.selected_manifest_os_key = loaded.osKey;
    selection.local_storage_directory = loaded.storageDirectory;
    selection.selected_component_group = registration::text(registration, QStringLiteral("selected_component_group"));
    selection.install_components = registration::componentList(registration, QStringLiteral("install_components"));
    selection.uninstall_components = registration::componentList(registration, QStringLiteral("uninstall_components"));
    selection_ = selection;
    return true;
}
