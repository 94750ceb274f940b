#include "wizard/installerCheckBox.h"

InstallerCheckBox::InstallerCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    // The base class's flag stays set so that the program may show the partial state at any time.
    QCheckBox::setTristate(true);
}

void InstallerCheckBox::nextCheckState()
{
    switch (checkState()) {
    case Qt::Unchecked:
        setCheckState(Qt::Checked);
        break;
    case Qt::Checked:
        setCheckState(partialOnClick_ ? Qt::PartiallyChecked : Qt::Unchecked);
        break;
    case Qt::PartiallyChecked:
        setCheckState(Qt::Unchecked);
        break;
    }
}
