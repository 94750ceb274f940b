#include "utils/brand/progressRow.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace brandWidgets {

ProgressRow::ProgressRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("progressRow"));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setTextVisible(false);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("muted"));
    text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for "100%" so the bar does not jump as the number grows.
    text_->setMinimumWidth(text_->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 6);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(bar_, 1, Qt::AlignVCenter);
    layout->addWidget(text_, 0, Qt::AlignVCenter);

    connect(bar_, &QProgressBar::valueChanged, this, &ProgressRow::refreshText);
    refreshText();
}

void ProgressRow::refreshText()
{
    // QProgressBar::text() is empty until a value is set and for a busy bar (range 0..0).
    text_->setText(bar_->text());
}

}  // namespace brandWidgets
