// VxSupervisorDialog settles the supervisor this machine uses when discovery found none ("missing")
// or found one that an installed supervisor would compete with ("duplicate" and its address): the
// user sets an address (and a farm domain), or confirms to go on without.
#pragma once

#include <QDialog>
#include <QVariantMap>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

class VxSupervisorDialog : public QDialog {
    Q_OBJECT
public:
    explicit VxSupervisorDialog(QWidget *parent = nullptr);

    void setReason(const QString &reason);
    // {"vx_supervisor": text, "vx_domain": text, "rejected": true after a confirmed Ignore}
    QVariantMap getValues() const;

    QLabel *message() const { return message_; }
    QLineEdit *addressField() const { return address_; }
    QLineEdit *domainField() const { return domain_; }
    QPushButton *useButton() const { return use_; }
    QPushButton *ignoreButton() const { return ignore_; }
    QPushButton *cancelButton() const { return cancel_; }

private:
    void ignoreClicked();
    QString otherSupervisor() const;

    QString reason_ = QStringLiteral("missing");
    bool rejected_ = false;
    QLabel *message_ = nullptr;
    QLabel *addressLabel_ = nullptr;
    QLineEdit *address_ = nullptr;
    QLabel *domainLabel_ = nullptr;
    QLineEdit *domain_ = nullptr;
    QPushButton *use_ = nullptr;
    QPushButton *ignore_ = nullptr;
    QPushButton *cancel_ = nullptr;
};
