/*
 * Sends every message box, custom dialog and file chooser through one point, which either shows it
 * or answers it from rules. A Script pushes its Private onto a chain of live scripts when built
 * and pops it when destroyed, so the innermost script answers. With no script, on a display-less
 * platform, rules parsed from an environment variable answer instead. Each answered item becomes a
 * Shown record on the answering Private. An item that no rule matches goes to fail, which prints
 * to stderr and then calls the failure handler or aborts. Rules match by exact title plus an
 * optional text fragment, and each has a limited or unlimited number of uses.
 */
#include "utils/brand/messageBoxes.h"

#include "utils/base/log.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace messageBoxes {

namespace {

// Which entry point a rule can answer; match filters on it, so a File rule never presses a message
// box button.
enum class AnswerKind { Standard, ButtonText, Escape, Dialog, File };

struct Rule {
    AnswerKind kind = AnswerKind::Standard;
    QString title;
    QString text;
    // Counts down on each use; 0 makes the rule inert, and a negative value is never decremented.
    int remaining = -1;  // -1: unlimited
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QString value;  // button text or file path
    // Returns the result code that execDialog passes to done().
    std::function<int(QDialog &)> dialogHandler;
};

Rule makeRule(AnswerKind kind, const QString &title, const QString &text, int times)
{
    Rule rule;
    rule.kind = kind;
    rule.title = title;
    rule.text = text;
    rule.remaining = times;
    return rule;
}

// Head of the chain of live scripts; each Private's `previous` links to the next outer one.
Script::Private *activeScript = nullptr;

bool displayless()
{
    const QString name = QGuiApplication::platformName();
    // These platforms show nothing on screen, so a box shown there could never be answered by
    // hand.
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// For title "Quit", text "Save?" and buttons Yes, No this gives "No scripted answer for the box
// titled 'Quit' with the text 'Save?' and the buttons Yes, No".
QString describe(const Shown &shown)
{
    QString why = QStringLiteral("No scripted answer for the box titled '%1'").arg(shown.title);
    if (!shown.text.isEmpty())
        why += QStringLiteral(" with the text '%1'").arg(shown.text);
    if (!shown.informativeText.isEmpty())
        why += QStringLiteral(" ('%1')").arg(shown.informativeText);
    if (!shown.buttonTexts.isEmpty())
        why += QStringLiteral(" and the buttons %1").arg(shown.buttonTexts.join(QStringLiteral(", ")));
    return why;
}

}  // namespace

struct Script::Private {
    Script::FailureHandler onFailure;
    QList<Rule> rules;
    QList<Shown> shown;
    Private *previous = nullptr;

    // The first rule of one of `kinds` whose title and text match; consumes one use of it.
    const Rule *match(const Shown &box, std::initializer_list<AnswerKind> kinds)
    {
        // Rules are tried in the order they were added, so an earlier matching rule shadows later
        // ones until its uses run out.
        for (Rule &rule : rules) {
            if (std::find(kinds.begin(), kinds.end(), rule.kind) == kinds.end() || rule.remaining == 0)
                continue;
            if (rule.title != box.title)
                continue;
            // An empty rule text matches any box; otherwise it must be a substring of the main or
            // informative text.
            if (!rule.text.isEmpty() && !box.text.contains(rule.text)
                && !box.informativeText.contains(rule.text))
                continue;
            if (rule.remaining > 0)
                --rule.remaining;
            // Points into `rules`; callers use it at once, before any rule is added.
            return &rule;
        }
        return nullptr;
    }

    // Records the unanswered box before calling the handler, so shown() lists it when the handler
    // returns.
    void fail(Shown box)
    {
        const QString why = describe(box);
        shown << box;
        std::fprintf(stderr, "messageBoxes: %s\n", qPrintable(why));
        if (onFailure)
            onFailure(why);
        else
            std::abort();
    }
};

namespace {

// Automatic answers for a display-less run of the whole program (end-to-end tests under the
// offscreen platform): VEXA_AUTO_ANSWERS holds "title=answer" entries separated by ";;", where the
// answer is a standard button's name (Ok, Cancel, Yes, No, ...), "Escape", a button's text, a file
// chooser's path, or Accepted / Rejected for a dialog. Read only where no one could answer a box.
Script::Private *automaticAnswers();

// Who answers boxes now: the innermost script, else on a display-less platform the automatic
// answers (which abort on a box they lack), else nobody and the box is shown.
Script::Private *answerer()
{
    if (activeScript)
        return activeScript;
    return displayless() ? automaticAnswers() : nullptr;
}

// The button Escape would press, as QMessageBox picks it: the set escape button, else Cancel, else
// the only button, else the only reject-role button, else the only no-role button.
QAbstractButton *escapeButtonOf(QMessageBox &box)
{
    if (box.escapeButton())
        return box.escapeButton();
    if (QAbstractButton *cancel = box.button(QMessageBox::Cancel))
        return cancel;
    const QList<QAbstractButton *> buttons = box.buttons();
    if (buttons.size() == 1)
        return buttons.first();
    // A role counts only when exactly one button has it, so two reject-role buttons fall through
    // to the no-role check.
    for (QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::NoRole}) {
        QAbstractButton *only = nullptr;
        int count = 0;
        for (QAbstractButton *button : buttons) {
            if (box.buttonRole(button) == role) {
                only = button;
                ++count;
            }
        }
        if (count == 1)
            return only;
    }
    return nullptr;
}

Shown describeBox(QMessageBox &box)
{
    Shown shown;
    shown.kind = Shown::Kind::MessageBox;
    shown.icon = box.icon();
    shown.title = box.windowTitle();
    shown.text = box.text();
    shown.informativeText = box.informativeText();
    shown.buttons = box.standardButtons();
    for (QAbstractButton *button : box.buttons())
        shown.buttonTexts << button->text();
    // standardButton gives NoButton for a custom default button.
    if (box.defaultButton())
        shown.defaultButton = box.standardButton(box.defaultButton());
    return shown;
}

QMessageBox::StandardButton showStandard(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Goes through exec below, so scripts and automatic answers apply to these helpers too.
    exec(box);
    // A box closed without a click, or a failed scripted answer, returns NoButton.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::NoButton;
}

}  // namespace

int exec(QMessageBox &box)
{
    Script::Private *script = answerer();
    if (!script)
        return box.exec();

    Shown shown = describeBox(box);
    const Rule *rule = script->match(
        shown, {AnswerKind::Standard, AnswerKind::ButtonText, AnswerKind::Escape});
    QAbstractButton *press = nullptr;
    // box.button is null when the box lacks that standard button, which counts as a failure.
    if (rule && rule->kind == AnswerKind::Standard)
        press = box.button(rule->button);
    else if (rule && rule->kind == AnswerKind::ButtonText) {
        // When several buttons share the text, the last one wins.
        for (QAbstractButton *button : box.buttons()) {
            if (button->text() == rule->value)
                press = button;
        }
    } else if (rule && rule->kind == AnswerKind::Escape)
        press = escapeButtonOf(box);

    if (!press) {
        script->fail(shown);
        // Reached only when the failure handler returns; the box is closed with NoButton so the
        // caller gets result 0.
        box.done(QMessageBox::NoButton);
        return box.result();
    }
    press->click();  // the box records the clicked button and its result as for a real click
    shown.answer = press->text();
    shown.answered = true;
    script->shown << shown;
    VLOG_DEBUG(QStringLiteral("Scripted answer '%1' to '%2'").arg(shown.answer, shown.title));
    return box.result();
}

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton)
{
    return showStandard(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    return showStandard(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return showStandard(parent, QMessageBox::Information, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton)
{
    return showStandard(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

// Dialogs are matched by title only; their rules always carry an empty text, which matches
// anything.
int execDialog(QDialog &dialog)
{
    Script::Private *script = answerer();
    if (!script)
        return dialog.exec();

    Shown shown;
    shown.kind = Shown::Kind::Dialog;
    shown.title = dialog.windowTitle();
    const Rule *rule = script->match(shown, {AnswerKind::Dialog});
    if (!rule) {
        script->fail(shown);
        dialog.done(QDialog::Rejected);
        return QDialog::Rejected;
    }
    // The handler may fill in or inspect the dialog before its code is applied through done().
    const int result = rule->dialogHandler(dialog);
    dialog.done(result);
    shown.answer = QString::number(result);
    shown.answered = true;
    script->shown << shown;
    return result;
}

namespace {

// `show` runs only when nobody scripts answers; its captured references stay valid because it runs
// before this call returns.
QString chooseFile(const QString &caption, const std::function<QString()> &show)
{
    Script::Private *script = answerer();
    if (!script)
        return show();
    Shown shown;
    shown.kind = Shown::Kind::FileDialog;
    shown.title = caption;
    const Rule *rule = script->match(shown, {AnswerKind::File});
    if (!rule) {
        script->fail(shown);
        // Failure returns an empty path, the same as a cancelled chooser.
        return QString();
    }
    shown.answer = rule->value;
    shown.answered = true;
    script->shown << shown;
    return rule->value;
}

}  // namespace

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return chooseFile(caption, [&] { return QFileDialog::getOpenFileName(parent, caption, dir, filter); });
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return chooseFile(caption, [&] { return QFileDialog::getSaveFileName(parent, caption, dir, filter); });
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    return chooseFile(caption, [&] { return QFileDialog::getExistingDirectory(parent, caption, dir); });
}

// --- Automatic answers

namespace {

QList<Rule> parseAutomaticAnswers(const QString &answerText)
{
    QList<Rule> rules;
    const QMetaObject &meta = QMessageBox::staticMetaObject;
    const QMetaEnum buttons = meta.enumerator(meta.indexOfEnumerator("StandardButtons"));
    // E.g. "Quit=Yes;;Open=data.csv" gives two entries; empty pieces from doubled separators are
    // skipped.
    for (const QString &entry : answerText.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        // Splits at the last '=', so "A=B=Ok" has title "A=B"; entries without '=' or with an
        // empty title are skipped.
        const int equals = entry.lastIndexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString title = entry.left(equals);
        const QString answer = entry.mid(equals + 1);
        // "Escape" is also an old flag of QMessageBox's button enum: it means the key here.
        bool isStandard = false;
        // keyToValue maps an enum key name such as "Ok" to its value and sets isStandard; other
        // texts leave it false.
        const int standard = answer == QLatin1String("Escape")
                                 ? 0
                                 : buttons.keyToValue(answer.toLatin1().constData(), &isStandard);
        // Every entry yields a box rule and a file rule with the same title; only Accepted or
        // Rejected also yield a dialog rule.
        Rule box = makeRule(isStandard ? AnswerKind::Standard
                            : answer == QLatin1String("Escape") ? AnswerKind::Escape
                                                                : AnswerKind::ButtonText,
                            title, QString(), -1);
        box.button = isStandard ? QMessageBox::StandardButton(standard) : QMessageBox::NoButton;
        box.value = answer;
        rules << box;
        // The file rule takes the answer as given, so "Ok" would also be returned as a path.
        Rule file = makeRule(AnswerKind::File, title, QString(), -1);
        file.value = answer;
        rules << file;
        if (answer == QLatin1String("Accepted") || answer == QLatin1String("Rejected")) {
            Rule dialog = makeRule(AnswerKind::Dialog, title, QString(), -1);
            const int code = answer == QLatin1String("Accepted") ? QDialog::Accepted : QDialog::Rejected;
            dialog.dialogHandler = [code](QDialog &) { return code; };
            rules << dialog;
        }
    }
    return rules;
}

Script::Private *automaticAnswers()
{
    // Lives for the whole process; the rules follow the variable if it changes.
    static Script::Private *answers = new Script::Private;
    static QString parsed;
    const QString answerText = qEnvironmentVariable("VEXA_AUTO_ANSWERS");
    // Re-parses when the variable's text changes; an empty rule list is also re-parsed on each
    // call.
    if (answers->rules.isEmpty() || answerText != parsed) {
        answers->rules = parseAutomaticAnswers(answerText);
        parsed = answerText;
    }
    return answers;
}

}  // namespace

// --- Script

Script::Script(FailureHandler onFailure) : d(new Private)
{
    d->onFailure = std::move(onFailure);
    d->previous = activeScript;
    activeScript = d;
}

// Pops by restoring `previous`, which assumes scripts are destroyed in reverse order of creation,
// as scoped objects are.
Script::~Script()
{
    activeScript = d->previous;
    delete d;
}

// Each builder appends one rule and returns *this so calls can be chained.
Script &Script::answer(const QString &title, QMessageBox::StandardButton button, const QString &text,
                       int times)
{
    Rule rule = makeRule(AnswerKind::Standard, title, text, times);
    rule.button = button;
    d->rules << rule;
    return *this;
}

Script &Script::answerButtonText(const QString &title, const QString &buttonText, const QString &text,
                                 int times)
{
    Rule rule = makeRule(AnswerKind::ButtonText, title, text, times);
    rule.value = buttonText;
    d->rules << rule;
    return *this;
}

Script &Script::answerEscape(const QString &title, const QString &text, int times)
{
    d->rules << makeRule(AnswerKind::Escape, title, text, times);
    return *this;
}

Script &Script::answerDialog(const QString &title, std::function<int(QDialog &)> handler, int times)
{
    Rule rule = makeRule(AnswerKind::Dialog, title, QString(), times);
    rule.dialogHandler = std::move(handler);
    d->rules << rule;
    return *this;
}

Script &Script::answerFile(const QString &caption, const QString &path, int times)
{
    Rule rule = makeRule(AnswerKind::File, caption, QString(), times);
    rule.value = path;
    d->rules << rule;
    return *this;
}

// Holds answered and unanswered items alike, in the order they came.
const QList<Shown> &Script::shown() const
{
    return d->shown;
}

QStringList Script::shownTitles() const
{
    QStringList titles;
    for (const Shown &box : d->shown)
        titles << box.title;
    return titles;
}

}  // namespace messageBoxes
