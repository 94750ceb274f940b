// The component selection without widgets: one row per component of a manifest (the page's OS key
// first, then hidden rows for every other component the manifest lists), the groups that preselect
// rows, the dependency pass that checks and locks what a checked component needs, and the Final
// column. The wizard page mirrors these rows in its check boxes; the headless run and the dry-run
// plan read the same rows.
#pragma once

#include "utils/core/moduleUtils.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace componentSelection {

// The installed version cut for display: digits, "." or "-", digits, an optional "." or "-", an
// optional digit and an optional letter, digit or underscore (7.5-2.el7 shows 7.5-2); the whole
// text when it has no such match.
QString shortVersion(const QString &installed);

// Components of every OS key of the manifest, key by key in sorted order, unique by the pair of
// name and display, less those of `exceptKey`.
QList<moduleUtils::Component> allComponentsFromManifest(const moduleUtils::Manifest &manifest,
                                                        const QString &exceptKey);

// A supervisor version as a number: hyphens read as full stops, the first two parts joined by a
// full stop and read as a decimal (7.5-2 gives 7.5, 7.10 gives 7.1); 0 when it does not read.
double supervisorNumber(const QString &version);
// The two whole numbers of the first digits-full-stop-digits of a version text.
std::optional<std::pair<int, int>> majorMinor(const QString &version);

enum class Check { Unchecked, Partial, Checked };  // leave as is, uninstall, install

struct Row {
    moduleUtils::Component component;
    std::optional<QString> installed;  // the installed version text; nothing when not installed
    bool ofPageKey = false;            // built for the page's OS key (else a hidden extra row)
    Check state = Check::Unchecked;
    bool enabled = true;
    bool visible = true;
    bool partialOnClick = true;        // whether a click may move checked to partially checked
    QString finalText;                 // empty while finalUninstall is set
    bool finalUninstall = false;       // the Final column shows the uninstall icon

    QString current() const { return installed ? shortVersion(*installed) : QStringLiteral("--"); }
    QString rowName() const { return QStringLiteral("component_") + component.name; }
};

// What the supervisor status icon shows once discovery has answered.
enum class SupervisorIcon { Good, Warning };
struct SupervisorVerdict {
    SupervisorIcon icon;
    bool setsWarning;  // the page's supervisor warning flag is set (it is never cleared)
};
SupervisorVerdict supervisorVerdict(bool found, bool installing, bool localRunning);

class SelectionModel {
public:
    using InstalledVersion = std::function<std::optional<QString>(const QString &name)>;

    // `installed` answers the installed version of a component name (asked once per row).
    SelectionModel(std::shared_ptr<const moduleUtils::Manifest> manifest, const QString &pageKey,
                   const InstalledVersion &installed);

    const std::vector<Row> &rows() const { return rows_; }
    const QList<moduleUtils::Group> &groups() const { return groups_; }
    const QString &pageKey() const { return pageKey_; }
    // The page's key, or the first of the manifest's keys in sorted order when it is empty.
    QString effectiveKey() const;
    // The manifest's OS keys in sorted order (the download-only list).
    QStringList downloadKeys() const { return manifest_->osKeys(); }

    // The group chosen when the page opens: "c" on a machine with none of the components installed,
    // else "u"; "d" when the page's key is empty.
    QString defaultGroup() const;
    bool hasGroup(const QString &identifier) const;

    // The key whose rows a group shows: `downloadKey` for "d", else the page's key.
    QString keyForGroup(const QString &identifier, const QString &downloadKey) const;

    // Choosing a group: shows the rows of its key, resets every row and preselects as the group
    // says. `downloadKey` is the download-only list's current entry. Empty: no group checked.
    void applyGroup(const QString &identifier, const QString &downloadKey = QString());
    const QString &group() const { return group_; }

    // A click on an enabled row: unchecked -> checked -> partially checked (three-state rows) ->
    // unchecked. Returns false when the row is disabled.
    bool click(int row);
    // A state set by the program; runs the dependency pass when the state changes.
    void setState(int row, Check state);
    void resolveDependencies();

    // The row of a component name (the first built), or -1.
    int rowOf(const QString &name) const;

    // Names of the checked rows, and of the checked and partially checked rows, in row order.
    QStringList installList() const;
    QStringList uninstallList() const;

    // Lines a run would log at debug, in order (the page forwards them to the installer log).
    std::function<void(const QString &)> debugLog;

private:
    QList<moduleUtils::Component> keyComponents(const QString &key) const;
    QList<int> rowsOfKey(const QString &key) const;
    QList<int> dependencyRows(const moduleUtils::Component &component,
                              const QList<int> &keyRows) const;
    void log(const QString &line) const;
    void setFinal(Row &row) const;
    void refreshFinalColumn();

    std::shared_ptr<const moduleUtils::Manifest> manifest_;
    QString pageKey_;
    QList<moduleUtils::Group> groups_;
    std::vector<Row> rows_;
    QString group_;
};

}  // namespace componentSelection
