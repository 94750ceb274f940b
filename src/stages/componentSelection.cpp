/*
 * Models the component check boxes without widgets. The constructor builds the rows once: the page
 * key's components, visible, then every other manifest component as a hidden row. applyGroup
 * resets every row and preselects by group. Each real state change goes through setState, which
 * reruns resolveDependencies, so passes nest. That pass checks and locks the dependencies of
 * checked rows, re-enables those that no checked row still needs, and refreshes the Final column;
 * installList and uninstallList read the states that result.
 */
#include "stages/componentSelection.h"

#include <QRegularExpression>
#include <QSet>

namespace componentSelection {

using moduleUtils::Component;

QString shortVersion(const QString &installed)
{
    // The pattern is unanchored, so the first match anywhere wins, and the last class takes one
    // more character: 1.2.345 gives 1.2.34 and v1.2 gives 1.2.
    static const QRegularExpression cut(QStringLiteral("\\d+[.-]\\d+[.-]?\\d?[A-Za-z0-9_]?"));
    const QRegularExpressionMatch match = cut.match(installed);
    return match.hasMatch() ? match.captured(0) : installed;
}

QList<Component> allComponentsFromManifest(const moduleUtils::Manifest &manifest,
                                           const QString &exceptKey)
{
    // Components are matched by the pair of name and display, so the same name with another
    // display is still listed.
    QSet<QPair<QString, QString>> excluded;
    if (!exceptKey.isEmpty()) {
        for (const Component &component : manifest.componentRecords(exceptKey))
            excluded.insert({component.name, component.display});
    }
    QList<Component> all;
    QSet<QPair<QString, QString>> seen;
    for (const QString &key : manifest.osKeys()) {
        for (const Component &component : manifest.componentRecords(key)) {
            const QPair<QString, QString> id{component.name, component.display};
            // The first occurrence, in osKeys() order, is the one kept.
            if (seen.contains(id) || excluded.contains(id))
                continue;
            seen.insert(id);
            all << component;
        }
    }
    return all;
}

double supervisorNumber(const QString &version)
{
    const QStringList parts = QString(version).replace(QLatin1Char('-'), QLatin1Char('.')).split(QLatin1Char('.'));
    // A version with no full stop or hyphen, such as 8, gives 0, as does one whose first two parts
    // do not read as a number.
    if (parts.size() < 2)
        return 0;
    bool ok = false;
    const double number = (parts[0] + QLatin1Char('.') + parts[1]).toDouble(&ok);
    return ok ? number : 0;
}

std::optional<std::pair<int, int>> majorMinor(const QString &version)
{
    // The pattern is not anchored: v12.3.4 gives (12, 3), and 12 alone gives nothing.
    static const QRegularExpression pair(QStringLiteral("(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pair.match(version);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1).toInt(), match.captured(2).toInt());
}

SupervisorVerdict supervisorVerdict(bool found, bool installing, bool localRunning)
{
    // A second supervisor joining a network that has one, or a machine left without any, needs the
    // user's word; everything else is fine.
    if (found && installing && !localRunning)
        return {SupervisorIcon::Warning, true};
    if (!found && !installing)
        return {SupervisorIcon::Warning, true};
    // For example, found, installing and running locally together fall through to Good, as does
    // installing where none was found.
    return {SupervisorIcon::Good, false};
}

// manifest_ is declared before groups_, so it is already moved in when groups_ is read through it;
// the manifest is dereferenced here and must not be null.
SelectionModel::SelectionModel(std::shared_ptr<const moduleUtils::Manifest> manifest,
                               const QString &pageKey, const InstalledVersion &installed)
    : manifest_(std::move(manifest)), pageKey_(pageKey), groups_(manifest_->groups())
{
    auto add = [&](const Component &component, bool ofPageKey) {
        Row row;
        row.component = component;
        // An empty callback leaves every row marked not installed.
        row.installed = installed ? installed(component.name) : std::nullopt;
        row.ofPageKey = ofPageKey;
        row.visible = ofPageKey;
        rows_.push_back(row);
    };
    if (!pageKey_.isEmpty()) {
        for (const Component &component : manifest_->componentRecords(pageKey_))
            add(component, true);
    }
    // With an empty page key nothing is excluded and every component becomes a hidden row; a
    // page-key name with another display can appear again here, and rowOf then finds the page row
    // first.
    for (const Component &component : allComponentsFromManifest(*manifest_, pageKey_))
        add(component, false);
}

QString SelectionModel::effectiveKey() const
{
    if (!pageKey_.isEmpty())
        return pageKey_;
    const QStringList keys = manifest_->osKeys();
    return keys.isEmpty() ? QString() : keys.first();
}

bool SelectionModel::hasGroup(const QString &identifier) const
{
    for (const moduleUtils::Group &group : groups_) {
        if (group.identifier == identifier)
            return true;
    }
    return false;
}

QString SelectionModel::defaultGroup() const
{
    if (pageKey_.isEmpty())
        return QStringLiteral("d");
    bool anyInstalled = false;
    for (const Row &row : rows_)
        anyInstalled = anyInstalled || row.installed.has_value();
    // A manifest without components counts as an upgrade, as when something is installed.
    return anyInstalled || rows_.empty() ? QStringLiteral("u") : QStringLiteral("c");
}

QString SelectionModel::keyForGroup(const QString &identifier, const QString &downloadKey) const
{
    return identifier == QLatin1String("d") ? downloadKey : pageKey_;
}

QList<Component> SelectionModel::keyComponents(const QString &key) const
{
    return manifest_->componentRecords(key);
}

int SelectionModel::rowOf(const QString &name) const
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].component.name == name)
            return int(i);
    }
    return -1;
}

QList<int> SelectionModel::rowsOfKey(const QString &key) const
{
    QList<int> rows;
    // Names without a row are skipped, so the list can be shorter than the key's components.
    for (const Component &component : keyComponents(key)) {
        const int row = rowOf(component.name);
        if (row >= 0)
            rows << row;
    }
    return rows;
}

QList<int> SelectionModel::dependencyRows(const Component &component,
                                          const QList<int> &keyRows) const
{
    // Dependencies the key does not list are ignored; the order is the key's.
    QList<int> dependencies;
    for (int row : keyRows) {
        if (component.dependencies.contains(rows_[size_t(row)].component.name))
            dependencies << row;
    }
    return dependencies;
}

void SelectionModel::log(const QString &line) const
{
    if (debugLog)
        debugLog(line);
}

void SelectionModel::applyGroup(const QString &identifier, const QString &downloadKey)
{
    group_ = identifier;
    const QString shownKey = keyForGroup(identifier, downloadKey);
    // With no group or no shown key, every row keeps its visibility.
    if (!identifier.isEmpty() && !shownKey.isEmpty()) {
        const QList<int> shown = rowsOfKey(shownKey);
        for (size_t i = 0; i < rows_.size(); ++i)
            rows_[i].visible = shown.contains(int(i));
    }

    // Page-key rows and extra rows are reset from the end of each list.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        rows_[size_t(i)].enabled = true;
        if (rows_[size_t(i)].state != Check::Unchecked)
            setState(i, Check::Unchecked);
    }
    if (identifier.isEmpty()) {
        refreshFinalColumn();
        return;
    }

    // Preselection uses effectiveKey, not keyForGroup, so with an empty page key a group other
    // than "d" leaves visibility untouched yet preselects the rows of the first OS key.
    const QString key = identifier == QLatin1String("d") ? downloadKey : effectiveKey();
    // Only groups "n" and "m" start with three-state rows; below, rows that are not installed lose
    // the third state again.
    const bool partialOnClick = identifier == QLatin1String("n") || identifier == QLatin1String("m");
    for (int index : rowsOfKey(key)) {
        Row &row = rows_[size_t(index)];
        row.partialOnClick = partialOnClick;
        const bool installed = row.installed.has_value();
        // Group "d" enables and checks every row of the download key.
        if (identifier == QLatin1String("d")) {
            row.enabled = true;
            setState(index, Check::Checked);
        } else if (identifier == QLatin1String("n")) {
            row.enabled = false;
            if (installed)
                setState(index, Check::Partial);
        } else if (identifier == QLatin1String("u")) {
            row.enabled = false;
            if (installed)
                setState(index, Check::Checked);
            else
                row.partialOnClick = false;
        } else if (identifier == QLatin1String("m")) {
            if (!installed)
                row.partialOnClick = false;
        } else if (row.component.grouping.contains(identifier)) {
            log(QStringLiteral("Selecting %1 because it is in this group's grouping list")
                    .arg(row.component.name));
            setState(index, Check::Checked);
        } else if (row.component.exclusion.contains(identifier)) {
            log(QStringLiteral("Disabling %1 because it is in this group's exclusion list")
                    .arg(row.component.name));
            row.enabled = false;
            setState(index, Check::Unchecked);
        }
    }
    // A group that changes no row runs no dependency pass; its Final column is still due.
    refreshFinalColumn();
}

void SelectionModel::setFinal(Row &row) const
{
    row.finalText.clear();
    row.finalUninstall = false;
    if (group_ == QLatin1String("d"))
        row.finalText = QStringLiteral("--");
    else if (row.state == Check::Checked)
        row.finalText = row.component.version.isEmpty() ? QStringLiteral("??") : row.component.version;
    else if (!row.installed)
        row.finalText = QStringLiteral("--");
    else if (row.state == Check::Partial)
        row.finalUninstall = true;
    else
        row.finalText = shortVersion(*row.installed);
}

void SelectionModel::refreshFinalColumn()
{
    // Only the effective key's rows are updated; hidden rows of other keys keep their text.
    for (int index : rowsOfKey(effectiveKey()))
        setFinal(rows_[size_t(index)]);
}

bool SelectionModel::click(int index)
{
    Row &row = rows_[size_t(index)];
    // A disabled row keeps its state and no pass runs.
    if (!row.enabled)
        return false;
    switch (row.state) {
    case Check::Unchecked:
        setState(index, Check::Checked);
        break;
    case Check::Checked:
        // Two-state rows go straight from checked to unchecked.
        setState(index, row.partialOnClick ? Check::Partial : Check::Unchecked);
        break;
    case Check::Partial:
        setState(index, Check::Unchecked);
        break;
    }
    return true;
}

void SelectionModel::setState(int index, Check state)
{
    // Returning when nothing changes ends the recursion, because a nested pass that sets a state
    // the row already holds does nothing more.
    if (rows_[size_t(index)].state == state)
        return;
    rows_[size_t(index)].state = state;
    // Every change runs the pass again, nested, as a check box's change signal would.
    resolveDependencies();
}

void SelectionModel::resolveDependencies()
{
    const QList<int> keyRows = rowsOfKey(effectiveKey());
    // Under "d" no dependency is checked or locked; only the Final column is refreshed.
    if (group_ == QLatin1String("d")) {
        refreshFinalColumn();
        return;
    }
    for (int index : keyRows) {
        const Component component = rows_[size_t(index)].component;
        setFinal(rows_[size_t(index)]);
        const QList<int> dependencies = dependencyRows(component, keyRows);
        const Row &row = rows_[size_t(index)];
        // A checked row checks each listed dependency that is not yet checked, which runs a nested
        // pass, and disables it so a click cannot uncheck it; under "m" nothing is checked or
        // locked.
        if (row.state == Check::Checked) {
            if (group_ == QLatin1String("m"))
                continue;
            for (int dependency : dependencies) {
                if (rows_[size_t(dependency)].state != Check::Checked) {
                    log(QStringLiteral("checking '%1' for '%2'")
                            .arg(rows_[size_t(dependency)].rowName(),
                                 rows_[size_t(index)].rowName()));
                    setState(dependency, Check::Checked);
                }
                log(QStringLiteral("disabling '%1'").arg(rows_[size_t(dependency)].rowName()));
                rows_[size_t(dependency)].enabled = false;
            }
            continue;
        }
        // For a row that is not checked, each dependency is re-enabled once no checked row of the
        // key still lists it; under "u", or when the dependency excludes the current group, it is
        // left as it is.
        for (int dependency : dependencies) {
            const Component &needed = rows_[size_t(dependency)].component;
            if (group_ == QLatin1String("u") || needed.exclusion.contains(group_)) {
                log(QStringLiteral("Not checking selected dependencies because %1 is already excluded")
                        .arg(needed.name));
                continue;
            }
            bool stillNeeded = false;
            // The scan covers every key row, this one included, by its state at this moment of the
            // pass.
            for (int other : keyRows) {
                stillNeeded = stillNeeded
                              || (rows_[size_t(other)].state == Check::Checked
                                  && rows_[size_t(other)].component.dependencies.contains(needed.name));
            }
            if (!stillNeeded) {
                log(QStringLiteral("enabling '%1'").arg(rows_[size_t(dependency)].rowName()));
                rows_[size_t(dependency)].enabled = true;
            }
        }
    }
}

QStringList SelectionModel::installList() const
{
    QStringList names;
    // Every row is read, the hidden extra rows included.
    for (const Row &row : rows_) {
        if (row.state == Check::Checked)
            names << row.component.name;
    }
    return names;
}

QStringList SelectionModel::uninstallList() const
{
    QStringList names;
    // A checked row is on both lists, since any state but unchecked counts here.
    for (const Row &row : rows_) {
        if (row.state != Check::Unchecked)
            names << row.component.name;
    }
    return names;
}

}  // namespace componentSelection
