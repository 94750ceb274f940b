// The one way pages show message boxes and modal dialogs. In the running program each call shows
// the box or dialog modally. While a messageBoxes::Script exists (tests), nothing is shown: each box
// is answered from the script's rules (matched by window title and text), and a box that no rule
// answers is reported through the script's failure callback instead of blocking.
//
// Without a script on a display-less Qt platform ("offscreen", "minimal"), for runs of the whole
// program in end-to-end tests, the environment variable VEXA_AUTO_ANSWERS answers boxes:
// "title=answer" entries separated by ";;", the answer being a standard button's name (Ok, Cancel,
// Yes, No, Ignore, ...), "Escape", a button's text, a file chooser's path, or Accepted / Rejected
// for a dialog. A box it does not answer aborts the process with a message, because nobody could
// ever close it. On a real display the variable is never read.
//
//   messageBoxes::Script script([](const QString &why) { ADD_FAILURE() << why.toStdString(); });
//   script.answer(QStringLiteral("License Agreement Problem"), QMessageBox::Cancel);
//   ... drive the page ...
//   EXPECT_EQ(script.shown().size(), 1);
#pragma once

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace messageBoxes {

// --- Showing boxes (pages call these instead of QMessageBox / QDialog::exec).

// Shows a prepared box; returns what QMessageBox::exec returns (the StandardButton pressed, or
// the box's result for a custom button; box.clickedButton() names the button either way).
int exec(QMessageBox &box);

// The usual boxes. The result is the button pressed, QMessageBox::NoButton when none was.
QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Any other modal dialog, matched by its window title; returns the dialog's result code.
int execDialog(QDialog &dialog);

// File choosers, matched by caption; an empty text means the user cancelled.
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir = QString(),
                        const QString &filter = QString());
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir = QString(),
                        const QString &filter = QString());
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir = QString());

// --- Answering by script (tests).

// What was shown (and how it was answered), in order.
struct Shown {
    enum class Kind { MessageBox, Dialog, FileDialog };
    Kind kind = Kind::MessageBox;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::StandardButtons buttons;  // standard buttons of a message box
    QStringList buttonTexts;               // texts of all its buttons, in the box's order
    // The button Enter presses, as the box was set up; NoButton when it names none (Qt then picks one
    // when the box is shown).
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString answer;                        // the button text, dialog result or chosen path
    bool answered = false;                 // false: no rule matched
};

class Script {
public:
    using FailureHandler = std::function<void(const QString &why)>;

    // `onFailure` is called for every box no rule answers (tests pass ADD_FAILURE); without it the
    // failure is printed to standard error and the process aborts.
    explicit Script(FailureHandler onFailure = FailureHandler());
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    // Rules are tried in the order added; `title` must equal the window title and `text` (when not
    // empty) must occur in the text or the informative text. `times` limits how often a rule
    // answers (-1: always).
    Script &answer(const QString &title, QMessageBox::StandardButton button,
                   const QString &text = QString(), int times = -1);
    // Presses the button with this text (custom buttons added with QMessageBox::addButton).
    Script &answerButtonText(const QString &title, const QString &buttonText,
                             const QString &text = QString(), int times = -1);
    // Closes the box as the Escape key would.
    Script &answerEscape(const QString &title, const QString &text = QString(), int times = -1);
    // Runs `handler` on the dialog instead of exec(); its return value is the dialog's result.
    Script &answerDialog(const QString &title, std::function<int(QDialog &)> handler, int times = -1);
    // The path a file chooser returns (empty: cancelled).
    Script &answerFile(const QString &caption, const QString &path, int times = -1);

    const QList<Shown> &shown() const;
    QStringList shownTitles() const;

    struct Private;

private:
    Private *d;
};

}  // namespace messageBoxes
