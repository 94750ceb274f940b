// ProgressRow: the theme's thin progress bar with its text beside it. The bar is as tall as the
// theme says (6 pixels), far too thin for text, and text drawn over the fill would be
// TEXT_MUTED on ACCENT, which cannot be read; so the bar draws no text and the row shows the
// bar's text ("42%", or its own format) in a label on the page's background instead.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace brandWidgets {

class ProgressRow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRow(QWidget *parent = nullptr);

    QProgressBar *bar() const { return bar_; }
    QLabel *textLabel() const { return text_; }

public Q_SLOTS:
    // Re-reads the bar's text (after a change of format or range).
    void refreshText();

private:
    QProgressBar *bar_ = nullptr;
    QLabel *text_ = nullptr;
};

}  // namespace brandWidgets
