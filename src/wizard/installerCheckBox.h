// A check box whose third state is offered to a click only while partialOnClick is set; states
// set by the program are not limited by it (QCheckBox's own tristate flag stays set throughout).
#pragma once

#include <QCheckBox>

class InstallerCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit InstallerCheckBox(const QString &text, QWidget *parent = nullptr);

    // Whether a click moves checked on to partially checked (else back to unchecked).
    void setPartialOnClick(bool offered) { partialOnClick_ = offered; }
    bool partialOnClick() const { return partialOnClick_; }

protected:
    void nextCheckState() override;

private:
    bool partialOnClick_ = true;
};
