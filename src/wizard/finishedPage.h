// FinishedPage: the wizard's last page. It lays out one set of widgets per row of its model
// (stages/finishedModel.h), which decides what the rows show and does the work, and shows a row
// again whenever the model changes it. The page keeps what needs a window: the permissions box
// and the file choosers of the test jobs, and the database error boxes.
//
// Every widget has an objectName ("<row>Button", "<row>Label", "<row>Icon", ...), so tests find
// them with findChild.
#pragma once

#include "stages/finishedModel.h"

#include <QMap>
#include <QWizardPage>
#include <memory>

class QGridLayout;
class QLabel;
class QMovie;
class QPlainTextEdit;
class QPushButton;

class FinishedPage : public QWizardPage {
    Q_OBJECT
public:
    explicit FinishedPage(std::shared_ptr<PostRemovalActions> actions = nullptr, QWidget *parent = nullptr);
    ~FinishedPage() override;

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

    FinishedModel *model() const { return model_; }

    // The permissions box, the chooser, then the job; true when the job runs.
    bool submitFileJob(fileTestJobs::Kind kind);

private:
    using Row = FinishedModel::Row;

    // The widgets that show one row; any of them may be missing.
    struct RowWidgets {
        QList<QWidget *> parts;  // shown and hidden with the row
        QPushButton *button = nullptr;
        QLabel *label = nullptr;
        QLabel *icon = nullptr;
        QMovie *searching = nullptr;
        QPlainTextEdit *path = nullptr;
    };

    void buildLayout();
    void addSearchRow(Row row, const QString &name);
    void addAdminNote();
    void addLaunchRow();
    void addButtonRow(Row row, const QString &name, const QString &buttonText);
    void addKickstartRows();
    void addDocsRow();
    void addInterpreterRow(Row row, const QString &name);
    void connectButtons();

    void showRow(Row row);
    void showSearch(Row row, const FinishedModel::RowState &state);
    void animate(Row row, int frame);

    void removeDatabase();
    QString chooseReadableFile();
    QString chooseWritableFolder();

    FinishedModel *model_ = nullptr;
    QGridLayout *grid_ = nullptr;
    int nextGridRow_ = 0;
    QMap<Row, RowWidgets> rows_;
};
