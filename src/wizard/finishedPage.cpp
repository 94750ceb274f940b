#include "wizard/finishedPage.h"

#include "utils/brand/brandAssets.h"
#include "utils/brand/messageBoxes.h"

#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QUrl>

namespace {

const char *kFoundIcon = ":/green_check-16x16.png";
const char *kNotFoundIcon = ":/warning-16x16.png";
const char *kInterpreterIcon = ":/warning-32x32.png";

QLabel *wrappingLabel(const QString &name)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

QPushButton *namedButton(const QString &name, const QString &text)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    return button;
}

}  // namespace

FinishedPage::FinishedPage(std::shared_ptr<PostRemovalActions> actions, QWidget *parent)
    : QWizardPage(parent), model_(new FinishedModel(std::move(actions), this))
{
    brandAssets::ensureResources();
    setObjectName(QStringLiteral("finishedPage"));
    setTitle(model_->title());
    model_->setUrlOpener([](const QString &url) { QDesktopServices::openUrl(QUrl(url)); });
    buildLayout();
    for (Row row : FinishedModel::rows())
        showRow(row);
    connect(model_, &FinishedModel::rowChanged, this, &FinishedPage::showRow);
    connect(model_, &FinishedModel::readyChanged, this, &QWizardPage::completeChanged);
}

// The model's workers end with the model, before the widgets they report to.
FinishedPage::~FinishedPage()
{
    delete model_;
}

void FinishedPage::initializePage()
{
    model_->start([this](const QString &name) { return field(name); });
    setTitle(model_->title());
    setSubTitle(model_->subTitle());
}

bool FinishedPage::isComplete() const
{
    return model_->isReady();
}

bool FinishedPage::validatePage()
{
    return true;
}

// --- Layout.

// The rows sit in a scroll area: at the wizard's smallest size the wrapped labels need more height
// than the page has, and scrolling keeps them whole instead of squeezing them.
void FinishedPage::buildLayout()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("finishedScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("finishedRows"));
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    // Enough for the discovery rows and a few buttons before scrolling starts.
    scroll->setMinimumHeight(320);
    outer->addWidget(scroll);
    grid_ = new QGridLayout(content);

    addSearchRow(Row::Supervisor, QStringLiteral("supervisor"));
    addSearchRow(Row::Worker, QStringLiteral("worker"));
    addAdminNote();
    addLaunchRow();
    addButtonRow(Row::SimpleJob, QStringLiteral("simpleJob"), QStringLiteral("Submit basic test job"));
    addButtonRow(Row::ReadJob, QStringLiteral("readJob"), QStringLiteral("Submit file read test job"));
    addButtonRow(Row::WriteJob, QStringLiteral("writeJob"), QStringLiteral("Submit file write test job"));
    addButtonRow(Row::RemoveVexasupe, QStringLiteral("removeVexasupe"), QStringLiteral("Remove 'vexasupe' user"));
    addButtonRow(Row::RemoveDatabase, QStringLiteral("removeDatabase"), QStringLiteral("Remove Vexa database"));
    addButtonRow(Row::RemoveLogs, QStringLiteral("removeLogs"), QStringLiteral("Remove all log files"));
    addButtonRow(Row::RemoveVexaproxy, QStringLiteral("removeVexaproxy"), QStringLiteral("Remove 'vexaproxy' user"));
    addButtonRow(Row::RemoveDirectories, QStringLiteral("removeDirectories"), QStringLiteral("Remove zmt directories"));
    addKickstartRows();
    addDocsRow();
    addInterpreterRow(Row::PythonWarning, QStringLiteral("pythonWarning"));
    addInterpreterRow(Row::PerlWarning, QStringLiteral("perlWarning"));
    grid_->setColumnStretch(1, 1);
    grid_->setRowStretch(nextGridRow_, 1);
    connectButtons();
}

// The searching animation, then the found or not-found icon, beside the search's text.
void FinishedPage::addSearchRow(Row row, const QString &name)
{
    RowWidgets &widgets = rows_[row];
    auto *line = new QHBoxLayout;
    widgets.icon = new QLabel;
    widgets.icon->setObjectName(name + QStringLiteral("Icon"));
    widgets.icon->setFixedSize(16, 16);
    widgets.label = new QLabel;
    widgets.label->setObjectName(name + QStringLiteral("Label"));
    widgets.parts = {widgets.icon, widgets.label};
    line->addStretch();
    line->addWidget(widgets.icon);
    line->addWidget(widgets.label);
    line->addStretch();
    grid_->addLayout(line, nextGridRow_++, 0, 1, 2);
    widgets.searching = new QMovie(QStringLiteral(":/working.gif"), QByteArray(), this);
    connect(widgets.searching, &QMovie::frameChanged, this, [this, row](int frame) { animate(row, frame); });
}

void FinishedPage::addAdminNote()
{
    RowWidgets &widgets = rows_[Row::AdminNote];
    widgets.label = wrappingLabel(QStringLiteral("adminNoteLabel"));
    widgets.label->setAlignment(Qt::AlignCenter);
    widgets.parts = {widgets.label};
    grid_->addWidget(widgets.label, nextGridRow_++, 0, 1, 2);
}

void FinishedPage::addLaunchRow()
{
    RowWidgets &widgets = rows_[Row::LaunchGui];
    widgets.button = namedButton(QStringLiteral("launchGuiButton"), QString());
    widgets.label = new QLabel;
    widgets.label->setObjectName(QStringLiteral("launchGuiLabel"));
    widgets.parts = {widgets.label};
    grid_->addWidget(widgets.button, nextGridRow_, 0);
    grid_->addWidget(widgets.label, nextGridRow_, 1);
    grid_->setRowMinimumHeight(nextGridRow_++, 60);
}

void FinishedPage::addButtonRow(Row row, const QString &name, const QString &buttonText)
{
    RowWidgets &widgets = rows_[row];
    widgets.button = namedButton(name + QStringLiteral("Button"), buttonText);
    widgets.label = wrappingLabel(name + QStringLiteral("Label"));
    widgets.parts = {widgets.label};
    grid_->addWidget(widgets.button, nextGridRow_, 0);
    grid_->addWidget(widgets.label, nextGridRow_++, 1);
}

void FinishedPage::addKickstartRows()
{
    RowWidgets &widgets = rows_[Row::Kickstart];
    QLabel *title = wrappingLabel(QStringLiteral("kickstartTitle"));
    title->setText(QStringLiteral("A kickstart file has been saved at:"));
    grid_->addWidget(title, nextGridRow_++, 0, 1, 2);
    widgets.path = new QPlainTextEdit;
    widgets.path->setObjectName(QStringLiteral("kickstartPath"));
    // Room for a path wrapped onto two lines, with the document's margins and the frame.
    widgets.path->setFixedHeight(widgets.path->fontMetrics().lineSpacing() * 2
                                 + 2 * static_cast<int>(widgets.path->document()->documentMargin())
                                 + 2 * widgets.path->frameWidth() + 4);
    grid_->addWidget(widgets.path, nextGridRow_++, 0, 1, 2);
    QLabel *hint = wrappingLabel(QStringLiteral("kickstartHint"));
    hint->setText(QStringLiteral("Use this file to repeat this installation on another computer."));
    grid_->addWidget(hint, nextGridRow_++, 0, 1, 2);
    widgets.parts = {title, widgets.path, hint};
}

void FinishedPage::addDocsRow()
{
    RowWidgets &widgets = rows_[Row::Docs];
    widgets.button = namedButton(QStringLiteral("docsButton"), QStringLiteral("View online documentation"));
    grid_->addWidget(widgets.button, nextGridRow_++, 0, 1, 2, Qt::AlignCenter);
}

void FinishedPage::addInterpreterRow(Row row, const QString &name)
{
    RowWidgets &widgets = rows_[row];
    auto *holder = new QWidget;
    holder->setObjectName(name + QStringLiteral("Row"));
    auto *line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel;
    icon->setObjectName(name + QStringLiteral("Icon"));
    icon->setPixmap(QPixmap(QString::fromLatin1(kInterpreterIcon)));
    widgets.label = wrappingLabel(name + QStringLiteral("Label"));
    QFont bold = widgets.label->font();
    bold.setBold(true);
    widgets.label->setFont(bold);
    line->addWidget(icon);
    line->addWidget(widgets.label, 1);
    holder->setMinimumHeight(40);
    grid_->addWidget(holder, nextGridRow_++, 0, 1, 2, Qt::AlignCenter);
    widgets.parts = {holder};
}

void FinishedPage::connectButtons()
{
    const auto onClick = [this](Row row, auto slot) {
        connect(rows_.value(row).button, &QPushButton::clicked, this, slot);
    };
    onClick(Row::LaunchGui, [this] { model_->launchGui(); });
    onClick(Row::Docs, [this] { model_->launchDocs(); });
    onClick(Row::SimpleJob, [this] { model_->submitSimpleJob(); });
    onClick(Row::ReadJob, [this] { submitFileJob(fileTestJobs::Kind::Read); });
    onClick(Row::WriteJob, [this] { submitFileJob(fileTestJobs::Kind::Write); });
    onClick(Row::RemoveVexasupe, [this] { model_->removeVexasupeAccount(); });
    onClick(Row::RemoveVexaproxy, [this] { model_->removeVexaproxyAccount(); });
    onClick(Row::RemoveLogs, [this] { model_->removeLogs(); });
    onClick(Row::RemoveDatabase, [this] { removeDatabase(); });
    onClick(Row::RemoveDirectories, [this] { model_->removeDirectories(); });
}

// --- Showing the model's rows.

void FinishedPage::showRow(Row row)
{
    const FinishedModel::RowState state = model_->row(row);
    const RowWidgets &widgets = rows_.value(row);
    for (QWidget *part : widgets.parts)
        part->setVisible(state.shown);
    if (QPushButton *button = widgets.button) {
        button->setVisible(state.shown && state.buttonShown);
        button->setEnabled(state.buttonEnabled);
        if (!state.buttonText.isEmpty())
            button->setText(state.buttonText);
    }
    if (QLabel *label = widgets.label) {
        label->setEnabled(state.textEnabled);
        if (label->text() != state.text) {
            label->setText(state.text);
            // A row can say it is busy right before blocking work: it is painted now.
            if (label->isVisible())
                label->repaint();
        }
        if (!state.colour.isEmpty())
            label->setStyleSheet(QStringLiteral("QLabel {color:%1;}").arg(state.colour));
    }
    if (widgets.path && !state.text.isEmpty()) {
        widgets.path->setPlainText(state.text);
        widgets.path->setReadOnly(true);
    }
    if (widgets.searching)
        showSearch(row, state);
}

void FinishedPage::showSearch(Row row, const FinishedModel::RowState &state)
{
    const RowWidgets &widgets = rows_.value(row);
    if (state.shown && state.search == FinishedModel::Search::Running) {
        if (widgets.searching->state() != QMovie::Running)
            widgets.searching->start();
        return;
    }
    widgets.searching->stop();
    if (state.search == FinishedModel::Search::Found)
        widgets.icon->setPixmap(QPixmap(QString::fromLatin1(kFoundIcon)));
    else if (state.search == FinishedModel::Search::NotFound)
        widgets.icon->setPixmap(QPixmap(QString::fromLatin1(kNotFoundIcon)));
}

void FinishedPage::animate(Row row, int frame)
{
    const RowWidgets &widgets = rows_.value(row);
    if (model_->row(row).search != FinishedModel::Search::Running) {
        widgets.searching->stop();
        return;
    }
    widgets.icon->setPixmap(QPixmap(QStringLiteral(":/working-%1.png").arg(frame)));
}

// --- The dialogs.

bool FinishedPage::submitFileJob(fileTestJobs::Kind kind)
{
    const std::optional<QString> permissions = model_->fileJobPermissions(kind);
    if (!permissions)
        return false;
    while (messageBoxes::information(this, QStringLiteral("Permissions"), *permissions,
                                     QMessageBox::Ok | QMessageBox::Help)
           == QMessageBox::Help)
        model_->openPermissionsHelp();
    const QString chosen = kind == fileTestJobs::Kind::Read ? chooseReadableFile() : chooseWritableFolder();
    return model_->submitFileJob(kind, chosen);
}

QString FinishedPage::chooseReadableFile()
{
    return messageBoxes::getOpenFileName(this, QStringLiteral("Choose Any file that should be readable by all computers"),
                                         QString(), QStringLiteral("All Files (*)"));
}

QString FinishedPage::chooseWritableFolder()
{
    return messageBoxes::getExistingDirectory(this, QStringLiteral("Choose a directory to which Vexa should be able to write"),
                                              QDir::currentPath());
}

void FinishedPage::removeDatabase()
{
    for (const QString &problem : model_->removeDatabase())
        messageBoxes::critical(this, QStringLiteral("DB Error"), problem);
}
