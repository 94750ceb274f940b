/*
 * Builds and drives the wizard page where components are chosen. A SelectionModel, built from the
 * manifest in initializePage, holds each row's state. The page mirrors that state into radio
 * buttons, check boxes and labels through showRows, and feeds the user's clicks back through
 * setState or applyGroup. Results go into hidden line edits that are registered as wizard fields.
 * A PingWorker, started in the constructor, looks for the supervisor in the background. Its answer
 * sets the status text, and the icon logic later reads back the wording of that text. cleanupPage
 * deletes the built widgets so that initializePage can rebuild them from the manifest.
 */
#include "wizard/componentSelectionPage.h"

#include "wizard/installerCheckBox.h"
#include "wizard/pageIds.h"
#include "utils/brand/brandAssets.h"
#include "utils/base/log.h"
#include "utils/core/moduleUtils.h"
#include "utils/core/pyValue.h"
#include "utils/core/registration.h"
#include "utils/discovery/pingWorker.h"
#include "utils/base/platform.h"
#include "utils/programs/programUtils.h"
#include "utils/services/serviceUtils.h"
#include "vx/configOperations.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>
#include <stdexcept>

using componentSelection::Check;

namespace {

const char *kGoodIcon = ":/green_check-16x16.png";
const char *kWarningIcon = ":/warning-16x16.png";
const char *kUninstallIcon = ":/delete-16x16.png";
const QString LOOKING = QStringLiteral("Looking for supervisor...");
// The supervisor's component name; it is also the name of the local service whose running state is
// checked.
const QString SUPERVISOR = QStringLiteral("vexa-supervisor");

// Maps the model's three check states onto Qt's. The Unchecked case falls through to the shared
// return at the end.
Qt::CheckState toQt(Check state)
{
    switch (state) {
    case Check::Checked:
        return Qt::Checked;
    case Check::Partial:
        return Qt::PartiallyChecked;
    case Check::Unchecked:
        break;
    }
    return Qt::Unchecked;
}

// Takes the int from QCheckBox::stateChanged. Any value other than Checked or PartiallyChecked
// counts as Unchecked.
Check fromQt(int state)
{
    if (state == Qt::Checked)
        return Check::Checked;
    if (state == Qt::PartiallyChecked)
        return Check::Partial;
    return Check::Unchecked;
}

// Creates a heading label owned by the parent, with the given object name and a bold copy of its
// own font.
QLabel *boldLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// Installs the lookups that tests may replace and lays out an empty group column and component
// grid, which initializePage fills later. It creates the hidden fields and starts supervisor
// discovery at once, so discovery runs while the page is first shown.
ComponentSelectionPage::ComponentSelectionPage(QWidget *parent)
    : QWizardPage(parent), localSupervisor_(std::make_unique<Service>(SUPERVISOR))
{
    setObjectName(QStringLiteral("componentSelectionPage"));
    setTitle(QStringLiteral("Component Selection"));
    brandAssets::ensureResources();
    setSubTitle(QStringLiteral(
        "Select the components you wish to install.  The left-most column pre-defines component selections "
        "based on the chosen role.  The right-most column shows the state of the comoponent once "
        "un/installation is complete. If you choose to uninstall anything, you must choose \"Custom\" on the "
        "left."));

    // Creates one Program per name on first use and keeps it in programs_. cachedInstalledVersion
    // caches the answer again, per name.
    installedVersion = [this](const QString &name) -> std::optional<QString> {
        std::unique_ptr<Program> &program = programs_[name];
        if (!program)
            program = std::make_unique<Program>(name);
        return program->isInstalled();
    };
    // The supervisor counts as running when isRunning(true) returns a non-empty text.
    localSupervisorRunning = [this] { return !localSupervisor_->isRunning(true).isEmpty(); };
    isLinux = [] { return platform::current() == platform::Os::Linux; };

    auto *cells = new QHBoxLayout;
    auto *groupBox = new QWidget(this);
    groupBox->setObjectName(QStringLiteral("componentGroups"));
    groupColumn_ = new QVBoxLayout(groupBox);
    auto *componentBox = new QWidget(this);
    componentBox->setObjectName(QStringLiteral("componentRows"));
    componentGrid_ = new QGridLayout(componentBox);
    cells->addWidget(groupBox, 0, Qt::AlignTop);
    cells->addWidget(componentBox, 1, Qt::AlignTop);

    groupChoice_ = new QButtonGroup(this);
    groupChoice_->setExclusive(true);

    // The OS list sits only inside the download-only group's stack. It stays hidden until
    // addComponentGroupsToUI places it there.
    downloadKey_ = new QComboBox(this);
    downloadKey_->setObjectName(QStringLiteral("download_key"));
    downloadKey_->setEditable(false);
    downloadKey_->hide();
    // A new download key reapplies the checked group, but only once rows exist. Before then there
    // are no widgets to mirror.
    connect(downloadKey_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        if (!rows_.empty())
            setComponents();
    });

    statusIcon_ = new QLabel(this);
    statusIcon_->setObjectName(QStringLiteral("supervisorStatusIcon"));
    statusLabel_ = new QLabel(LOOKING, this);
    statusLabel_->setObjectName(QStringLiteral("supervisorStatus"));
    auto *status = new QHBoxLayout;
    status->addStretch(1);
    status->addWidget(statusIcon_);
    status->addWidget(statusLabel_);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(cells);
    layout->addStretch(1);
    layout->addLayout(status);

    // These line edits exist from construction on, so publish works at any time. They are
    // registered as wizard fields once, on the first initializePage.
    for (const char *name : {"install_components", "vx_supervisor", "vx_domain", "uninstall_components",
                             "selected_component_group", "worker_mode"})
        hiddenField(QString::fromLatin1(name));

    throbber_ = new QMovie(QStringLiteral(":/working.gif"), QByteArray(), this);
    throbber_->setCacheMode(QMovie::CacheAll);
    connect(throbber_, &QMovie::frameChanged, this, &ComponentSelectionPage::updateThrobber);

    // The worker's result signal calls back into this page, which reads the worker's answer and
    // worker mode.
    ping_ = std::make_unique<PingWorker>(true, 1000);
    connect(ping_.get(), &WorkerThread::result, this,
            [this] { updateSupervisorDiscovery(ping_->answer(), ping_->workerMode()); });
    startSupervisorDiscovery();
}

ComponentSelectionPage::~ComponentSelectionPage() = default;

// --- Fields

QLineEdit *ComponentSelectionPage::hiddenField(const QString &name)
{
    // The lookup goes through a reference into the map, so a new name is inserted as null and then
    // filled in. Each name therefore gets exactly one hidden line edit, however often it is asked
    // for.
    QLineEdit *&field = hiddenFields_[name];
    if (!field) {
        field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("field_") + name);
        field->hide();
    }
    return field;
}

// Values reach the wizard as the text of the hidden line edit, which the registered field of the
// same name reads.
void ComponentSelectionPage::publish(const QString &name, const QString &value)
{
    hiddenField(name)->setText(value);
}

QString ComponentSelectionPage::pageKey() const
{
    return model_ ? model_->pageKey() : QString();
}

// Searches the wizard's pages for this one. Outside a wizard, or when the page is not found, it
// falls back to pageIds::ComponentSelection.
int ComponentSelectionPage::ownId() const
{
    if (wizard()) {
        for (int id : wizard()->pageIds()) {
            if (wizard()->page(id) == this)
                return id;
        }
    }
    return pageIds::ComponentSelection;
}

// The first lookup of a name calls installedVersion and stores the answer even when it is empty. A
// component that is not installed is therefore not looked up again while the page lives.
std::optional<QString> ComponentSelectionPage::cachedInstalledVersion(const QString &name)
{
    auto found = installedCache_.find(name);
    if (found == installedCache_.end())
        found = installedCache_.emplace(name, installedVersion(name)).first;
    return found->second;
}

// --- Entering and leaving the page

void ComponentSelectionPage::initializePage()
{
    // Registration runs once. After cleanupPage and re-entry, the same line edits are still
    // registered under their names.
    if (!fieldsRegistered_) {
        for (auto it = hiddenFields_.cbegin(); it != hiddenFields_.cend(); ++it)
            registerField(it.key(), it.value());
        fieldsRegistered_ = true;
    }
    const QString path = field(QStringLiteral("manifest_file_path")).toString();
    const QString key = field(QStringLiteral("selected_manifest_os_key")).toString();
    VLOG_DEBUG(QStringLiteral("ComponentSelectionPage manifest path is: '%1'").arg(path));
    VLOG_DEBUG(QStringLiteral("ComponentSelectionPage selected manifest key is: '%1'").arg(key));
    // A manifest that fails to load is logged and replaced by parseManifest of an empty text with
    // the same path, so the model still gets a manifest object.
    try {
        manifest_ = moduleUtils::loadModule(path);
    } catch (const moduleUtils::ManifestError &e) {
        VLOG_ERROR(QString::fromUtf8(e.what()));
        manifest_.reset();
    }
    if (!manifest_)
        manifest_ = moduleUtils::parseManifest(QString(), path);
    // The model asks for installed versions through the page's per-name cache, not through the raw
    // lookup.
    model_ = std::make_unique<componentSelection::SelectionModel>(
        manifest_, key, [this](const QString &name) { return cachedInstalledVersion(name); });
    model_->debugLog = [](const QString &line) { VLOG_DEBUG(line); };
    setTitle(QStringLiteral("Component Selection: Vexa! %1 (%2)").arg(manifest_->version(), key));

    addComponentGroupsToUI(groupColumn_);
    addComponentVersionsToUI(componentGrid_);

    // A default group of c clicks c, and any other default clicks u. An empty OS key then clicks d
    // on top; for example, default x with key "" clicks u, then d. Each click runs setComponents.
    clickGroup(model_->defaultGroup() == QLatin1String("c") ? QStringLiteral("c") : QStringLiteral("u"));
    if (key.isEmpty())
        clickGroup(QStringLiteral("d"));

    // The half-second block on Next happens only on the first entry. waitStarted_ stays set, so
    // re-entry does not restart it.
    if (!waitStarted_) {
        waitStarted_ = true;
        QTimer::singleShot(500, this, &ComponentSelectionPage::waitIsOver);
    }
    throbber_->start();
}

// click() emits clicked, which is connected to setComponents. An identifier the manifest lacks
// only logs a warning.
void ComponentSelectionPage::clickGroup(const QString &identifier)
{
    if (QRadioButton *button = groupButton(identifier)) {
        button->click();
        return;
    }
    VLOG_WARNING(QStringLiteral("Tried to click the group option, but didn't find it\n\tno group '%1' in the manifest")
                     .arg(identifier));
}

void ComponentSelectionPage::waitIsOver()
{
    waitIsOver_ = true;
    Q_EMIT completeChanged();
}

// Next stays disabled until waitIsOver has run, half a second after the page was first entered.
bool ComponentSelectionPage::isComplete() const
{
    return waitIsOver_;
}

// Jumps one page further, 20 instead of 10 past this page's id, when the install list is empty or
// unreadable. For example, own id 30 gives 40 with components to install and 50 without.
int ComponentSelectionPage::nextId() const
{
    const bool nothingToInstall =
        registration::componentNames(field(QStringLiteral("install_components"))).value_or(QStringList()).isEmpty();
    return ownId() + (nothingToInstall ? 20 : 10);
}

// Signals are blocked so that clearing the list does not call setComponents with half-deleted
// widgets.
void ComponentSelectionPage::cleanupPage()
{
    QSignalBlocker blocker(downloadKey_);
    downloadKey_->clear();
    // The list is moved back under the page before the layouts' widgets are deleted. It sits
    // inside downloadStack_, whose deletion would otherwise delete the list along with it.
    downloadKey_->setParent(this);
    downloadKey_->hide();
    // Deletes each layout item's widget and the item itself, leaving both layouts empty for the
    // next initializePage.
    for (QLayout *layout : {static_cast<QLayout *>(componentGrid_), static_cast<QLayout *>(groupColumn_)}) {
        while (QLayoutItem *item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    // The pointer lists are emptied after their widgets are gone, so later lookups find nothing
    // instead of a dangling pointer.
    rows_.clear();
    groupButtons_.clear();
    downloadStack_ = nullptr;
}

// --- Groups and rows

void ComponentSelectionPage::addComponentGroupsToUI(QVBoxLayout *column)
{
    const QString key = pageKey();
    for (const moduleUtils::Group &group : model_->groups()) {
        auto *button = new QRadioButton(group.display, this);
        button->setObjectName(QStringLiteral("group_") + group.identifier);
        // The identifier is stored on the button; checkedGroup and groupButton read it back from
        // there.
        button->setProperty("identifier", group.identifier);
        connect(button, &QRadioButton::clicked, this, &ComponentSelectionPage::setComponents);
        groupButtons_ << button;
        groupChoice_->addButton(button);
        // With an OS key every group is enabled. Without one, only the download-only group d can
        // be chosen.
        if (!key.isEmpty() || group.identifier == QLatin1String("d"))
            button->setEnabled(true);
        else
            button->setEnabled(false);
        // Groups other than d go straight into the column. Group d is stacked with the OS list
        // below its button.
        if (group.identifier != QLatin1String("d")) {
            column->addWidget(button);
            continue;
        }
        // Filling the list applies no group: the rows do not exist yet.
        QSignalBlocker blocker(downloadKey_);
        downloadKey_->clear();
        // Selects the page's key, matched without regard to case, or the first entry when the key
        // is not in the list.
        downloadKey_->addItems(model_->downloadKeys());
        const int index = downloadKey_->findText(key, Qt::MatchFixedString);
        downloadKey_->setCurrentIndex(index >= 0 ? index : 0);
        // The list starts disabled; setComponents enables it only while d is the checked group.
        downloadKey_->setEnabled(false);
        downloadStack_ = new QWidget(this);
        downloadStack_->setObjectName(QStringLiteral("downloadOnlyGroup"));
        auto *stack = new QVBoxLayout(downloadStack_);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(button);
        stack->addWidget(downloadKey_);
        downloadKey_->show();
        column->addWidget(downloadStack_);
    }
    column->addStretch(1);
}

void ComponentSelectionPage::addComponentVersionsToUI(QGridLayout *grid)
{
    grid->addWidget(boldLabel(QStringLiteral("componentHeading"), QStringLiteral("Component"), this), 0, 0);
    grid->addWidget(boldLabel(QStringLiteral("currentHeading"), QStringLiteral("Current"), this), 0, 1);
    grid->addWidget(boldLabel(QStringLiteral("finalHeading"), QStringLiteral("Final"), this), 0, 2);
    // rows_ gets the model's size, so the same index addresses a model row and its widgets.
    rows_.resize(model_->rows().size());
    // Grid row 0 holds the headings, so model row r goes into grid row r+1.
    for (size_t row = 0; row < model_->rows().size(); ++row)
        addComponentToUI(row, int(row) + 1, grid);
    showRows();
}

void ComponentSelectionPage::addComponentToUI(size_t row, int index, QGridLayout *grid)
{
    const componentSelection::Row &model = model_->rows()[row];
    RowWidgets &widgets = rows_[row];
    widgets.box = new InstallerCheckBox(model.component.display, this);
    widgets.box->setObjectName(model.rowName());
    widgets.current = new QLabel(model.current(), this);
    widgets.current->setObjectName(QStringLiteral("current_") + model.component.name);
    widgets.final = new QLabel(this);
    widgets.final->setObjectName(QStringLiteral("final_") + model.component.name);
    grid->addWidget(widgets.box, index, 0);
    grid->addWidget(widgets.current, index, 1);
    grid->addWidget(widgets.final, index, 2);
    // The row index is captured by value; rowStateChanged checks it against the model before using
    // it.
    connect(widgets.box, &QCheckBox::stateChanged, this, [this, row](int state) { rowStateChanged(row, state); });
}

void ComponentSelectionPage::rowStateChanged(size_t row, int state)
{
    // syncing_ drops the stateChanged signals that showRows itself causes, so the model is never
    // written back with its own values.
    if (syncing_ || !model_ || row >= model_->rows().size())
        return;
    // The model may change other rows as well, for example to keep dependencies checked. All rows
    // are therefore redrawn, and the supervisor icon is re-evaluated.
    model_->setState(int(row), fromQt(state));
    showRows();
    setSupervisorDiscoveryIcon();
}

// Mirrors the model's rows in the widgets without echoing the changes back.
void ComponentSelectionPage::showRows()
{
    // The flag stays set for the whole redraw, so every setCheckState below is ignored by
    // rowStateChanged.
    syncing_ = true;
    for (size_t row = 0; row < rows_.size(); ++row) {
        const componentSelection::Row &model = model_->rows()[row];
        RowWidgets &widgets = rows_[row];
        widgets.box->setPartialOnClick(model.partialOnClick);
        widgets.box->setCheckState(toQt(model.state));
        widgets.box->setEnabled(model.enabled);
        for (QWidget *widget : {static_cast<QWidget *>(widgets.box), static_cast<QWidget *>(widgets.current),
                                static_cast<QWidget *>(widgets.final)})
            widget->setVisible(model.visible);
        // An uninstall row shows the delete icon in place of a version text. The uninstall
        // property records which of the two is shown.
        if (model.finalUninstall) {
            widgets.final->setText(QString());
            widgets.final->setPixmap(QPixmap(QString::fromLatin1(kUninstallIcon)));
            widgets.final->setProperty("uninstall", true);
        } else {
            widgets.final->setPixmap(QPixmap());
            widgets.final->setText(model.finalText);
            widgets.final->setProperty("uninstall", false);
        }
    }
    syncing_ = false;
}

// Returns an empty text when no button is checked, for example before the first group is clicked.
QString ComponentSelectionPage::checkedGroup() const
{
    for (QRadioButton *button : groupButtons_) {
        if (button->isChecked())
            return button->property("identifier").toString();
    }
    return QString();
}

QRadioButton *ComponentSelectionPage::groupButton(const QString &identifier) const
{
    for (QRadioButton *button : groupButtons_) {
        if (button->property("identifier").toString() == identifier)
            return button;
    }
    return nullptr;
}

// Returns null for an unknown name, before the model exists, or when the model's index lies
// outside rows_.
InstallerCheckBox *ComponentSelectionPage::rowBox(const QString &name) const
{
    const int row = model_ ? model_->rowOf(name) : -1;
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].box : nullptr;
}

QLabel *ComponentSelectionPage::finalLabel(const QString &name) const
{
    const int row = model_ ? model_->rowOf(name) : -1;
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].final : nullptr;
}

// Publishes the key that the model derives from the checked group and the list's text. It writes
// selected_manifest_os_key, the same field initializePage reads on the next entry.
void ComponentSelectionPage::downloadOsChanged()
{
    const QString group = checkedGroup();
    const QString key = model_->keyForGroup(group, downloadKey_->currentText());
    // The download page works on the key chosen for download only.
    setField(QStringLiteral("selected_manifest_os_key"), key);
}

// The order is: publish the key, enable the list only for d, set the commit state, apply the group
// to the model with the list's current text, then redraw.
void ComponentSelectionPage::setComponents()
{
    if (!model_)
        return;
    downloadOsChanged();
    const QString group = checkedGroup();
    downloadKey_->setEnabled(group == QLatin1String("d"));
    const bool uninstalling = group == QLatin1String("n");
    // Group n makes this a commit page, so QWizard offers no Back after Next.
    setCommitPage(uninstalling);
    VLOG_DEBUG(uninstalling ? QStringLiteral("Making this a commit page because we're uninstalling")
                            : QStringLiteral("Making this NOT a commit page because we're NOT uninstalling"));
    model_->applyGroup(group, downloadKey_->currentText());
    showRows();
    setSupervisorDiscoveryIcon();
}

void ComponentSelectionPage::resolveDependencies()
{
    if (!model_)
        return;
    model_->resolveDependencies();
    showRows();
    setSupervisorDiscoveryIcon();
}

// --- Supervisor discovery

bool ComponentSelectionPage::discoveryRunning() const
{
    return ping_->isRunning();
}

// A call made while a ping is running is ignored, including the address it carries.
void ComponentSelectionPage::startSupervisorDiscovery(const QString &address)
{
    if (ping_->isRunning())
        return;
    VLOG_INFO(QStringLiteral("Looking for supervisor")
              + (address.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(address)));
    ping_->setTarget(address);
    ping_->start();
    throbber_->start();
}

// The result is parsed as a literal. Anything that is not a mapping, or cannot be read, counts as
// no supervisor; mode is not used.
void ComponentSelectionPage::updateSupervisorDiscovery(const QString &result, const QString &mode)
{
    Q_UNUSED(mode);
    pyvalue::Mapping found;
    try {
        const QVariant value = moduleUtils::parseLiteral(result);
        if (pyvalue::isMapping(value))
            found = value.value<pyvalue::Mapping>();
    } catch (const moduleUtils::ManifestError &e) {
        VLOG_WARNING(QStringLiteral("Unreadable supervisor discovery result: %1").arg(QString::fromUtf8(e.what())));
    }
    if (found.items.isEmpty()) {
        statusLabel_->setText(QStringLiteral("No supervisor found"));
    } else {
        // The address is published even when reading the domain fails. In that case vx_domain is
        // published empty.
        foundAddress_ = found.value(QStringLiteral("address")).toString();
        const QString version = found.value(QStringLiteral("version")).toString();
        foundDomain_.clear();
        try {
            if (!vx::available())
                throw std::runtime_error("the farm API's core is not available");
            vx::setsupervisor(foundAddress_);
            foundDomain_ = vx::supervisorconfig().value(QStringLiteral("vx_domain")).toString();
        } catch (const std::exception &e) {
            // Without the farm API's core the domain stays unknown; the page goes on.
            VLOG_WARNING(QStringLiteral("Cannot read the supervisor's configuration: %1").arg(QString::fromUtf8(e.what())));
        }
        // The wording "found at" is what setSupervisorDiscoveryIcon and settleSupervisor test for.
        // The "No supervisor found" text lacks it.
        statusLabel_->setText(QStringLiteral("%1 supervisor found at %2 (vx_domain: %3)")
                                  .arg(version, foundAddress_, foundDomain_));
        publish(QStringLiteral("vx_domain"), foundDomain_);
        publish(QStringLiteral("vx_supervisor"), foundAddress_);
    }
    setSupervisorDiscoveryIcon();
}

// Does nothing while the label still says Looking, before the model exists, or when the manifest
// has no supervisor row.
void ComponentSelectionPage::setSupervisorDiscoveryIcon()
{
    if (statusLabel_->text().contains(QLatin1String("Looking")) || !model_ || model_->rowOf(SUPERVISOR) < 0)
        return;
    const bool found = statusLabel_->text().contains(QLatin1String("found at"));
    const bool installing = model_->rows()[size_t(model_->rowOf(SUPERVISOR))].state == Check::Checked;
    const bool local = localSupervisorRunning();
    const componentSelection::SupervisorVerdict verdict = componentSelection::supervisorVerdict(found, installing, local);
    // The verdict can only set supervisorWarning_; this method never clears it, so one warning
    // lasts for the life of the page.
    if (verdict.setsWarning)
        supervisorWarning_ = true;
    setStatusIcon(verdict.icon == componentSelection::SupervisorIcon::Warning ? QStringLiteral("warning")
                                                                            : QStringLiteral("good"));
}

void ComponentSelectionPage::setStatusIcon(const QString &kind)
{
    statusIconKind_ = kind;
    // Any kind other than good shows the warning icon.
    statusIcon_->setPixmap(QPixmap(QString::fromLatin1(kind == QLatin1String("good") ? kGoodIcon : kWarningIcon)));
}

// Runs once per throbber frame. It stops the throbber as soon as the label no longer says Looking;
// until then it shows the PNG named after the current frame number.
void ComponentSelectionPage::updateThrobber()
{
    if (!statusLabel_->text().contains(QLatin1String("Looking"))) {
        throbber_->stop();
        return;
    }
    statusIconKind_ = QStringLiteral("working");
    statusIcon_->setPixmap(QPixmap(QStringLiteral(":/working-%1.png").arg(throbber_->currentFrameNumber())));
}
