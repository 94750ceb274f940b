// A check box whose third state is offered to a click only while its own three-state flag is set;
// states set by the program are not limited by the flag.
#pragma once

#include <QCheckBox>

class InstallerCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit InstallerCheckBox(const QString &text, QWidget *parent = nullptr);

    void setTristate(bool flag = true) { tristate_ = flag; }
    bool isTristate() const { return tristate_; }

protected:
    void nextCheckState() override;

private:
    bool tristate_ = true;
};
