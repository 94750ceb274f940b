// WorkerModeDialog asks whether the worker runs as a service or as the logged-in (desktop) user,
// with details on the difference behind a button.
#pragma once

#include <QDialog>
#include <QVariantMap>

class QComboBox;
class QTextBrowser;

class WorkerModeDialog : public QDialog {
    Q_OBJECT
public:
    explicit WorkerModeDialog(QWidget *parent = nullptr);

    // {"mode": "desktop" or "service"}
    QVariantMap getValues() const;
    QComboBox *modeList() const { return modes_; }
    QTextBrowser *details() const { return details_; }

public Q_SLOTS:
    void toggleDetails();

private:
    QComboBox *modes_ = nullptr;
    QTextBrowser *details_ = nullptr;
};
