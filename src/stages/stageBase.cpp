/*
 * Fills a stage's selection from a registration and checks the chosen component names against this
 * machine's section of the manifest. selectFromRegistration() must have succeeded before
 * unknownComponentProblem() runs, because the latter reads manifest() from the selection. An
 * unknown name is reported with the known name nearest to it by edit distance.
 */
#include "stages/stageBase.h"

#include "stages/stageSupport.h"
#include "utils/base/log.h"

#include <algorithm>
#include <vector>

namespace {

// Levenshtein's distance: the fewest single-character edits that turn one name into the other.
int editDistance(const QString &a, const QString &b)
{
    // Keeps a single row of the dynamic-programming table, starting at 0..|b|, and overwrites it
    // in place for each character of a. For example, "vexa-wroker" against "vexa-worker" is 2,
    // since the swapped letters cost two substitutions.
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (int i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j-1, which is read before row[j-1] is
        // overwritten.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1,
                                       diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// Names are compared without regard to case. On a tie the earlier candidate is kept, and an empty
// list answers an empty name.
QString closest(const QString &name, const QStringList &known)
{
    QString best;
    int bestDistance = 0;
    for (const QString &candidate : known) {
        const int distance = editDistance(name.toLower(), candidate.toLower());
        if (best.isEmpty() || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

StageBase::~StageBase() = default;

// On a problem, the selection from any earlier call is left unchanged and only the problem text is
// recorded.
bool StageBase::selectFromRegistration(const Registration &registration, const QString &vksPath)
{
    const stageSupport::LoadedManifest loaded = stageSupport::loadManifest(registration, vksPath);
    if (!loaded.problem.isEmpty()) {
        // Nothing can be fetched or installed without a manifest and a section for this machine.
        VLOG_CRITICAL(loaded.problem);
        selectionProblem_ = loaded.problem;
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

// The install list is checked before the uninstall list, and only the first unknown name is
// reported. known.contains is case-sensitive, so "Vexa-Worker" is reported with "vexa-worker" as
// its closest match.
QString StageBase::unknownComponentProblem() const
{
    QStringList known;
    for (const moduleUtils::Component &component : manifest()->componentRecords(selected_manifest_os_key()))
        known << component.name;
    for (const QStringList *list : {&install_components(), &uninstall_components()}) {
        for (const QString &name : *list) {
            if (known.contains(name))
                continue;
            const QString problem = QStringLiteral("'%1' is not a component of %2 for %3").arg(
                name, manifest_file_path(), selected_manifest_os_key());
            // With no components for this key, there is nothing to suggest.
            return known.isEmpty() ? problem
                                   : problem + QStringLiteral(" (closest: '%1')").arg(closest(name, known));
        }
    }
    return QString();
}
