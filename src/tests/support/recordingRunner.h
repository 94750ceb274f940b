// A CommandRunner for tests: records every request (argument list or text, and its flags) and
// answers from a script instead of starting processes.
//
//   RecordingRunner runner;
//   runner.answer(QStringList{"dpkg-query", "-W", "vexa-core"}, CommandResult{0, "1.2.3", ""});
//   runner.answer(QRegularExpression("^rpm -q"), CommandResult{1, "", "not installed"});
//   ScopedRunner guard(runner);
//   ... code under test ...
//   EXPECT_EQ(runner.commands().at(0), (QStringList{"dpkg-query", "-W", "vexa-core"}));
#pragma once

#include "utils/base/commandRunner.h"

#include <QList>
#include <QMutex>
#include <QRegularExpression>
#include <functional>

class RecordingRunner : public CommandRunner {
public:
    using Responder = std::function<std::optional<CommandResult>(const CommandRequest &)>;

    // The first matching rule, in the order added, answers. An argument-list rule matches an
    // argument-list request with exactly those arguments, and a text request whose text splits
    // (POSIX rules) into them. A pattern is searched in the request's display text (the text, or
    // the arguments joined by blanks). times < 0: the rule answers any number of times.
    void answer(const QStringList &args, const CommandResult &result, int times = -1);
    void answer(const QRegularExpression &pattern, const CommandResult &result, int times = -1);
    // A responder answers when it returns a result, else the next rule is tried.
    void answer(const Responder &responder);
    // The program of a matching request cannot be started: a direct or nowait run throws
    // std::runtime_error, a captured run answers status 127.
    void missing(const QRegularExpression &pattern);
    // The answer when no rule matches (status 0, no output unless set).
    void setDefault(const CommandResult &result);

    // What was run, in order.
    QList<CommandRequest> requests() const;
    // Each request as a list: its arguments, or a one-element list holding its text.
    QList<QStringList> commands() const;
    // Each request's display text.
    QStringList texts() const;
    void clear();

    std::optional<CommandResult> run(const CommandRequest &request) override;

private:
    struct Rule {
        std::optional<QStringList> args;
        std::optional<QRegularExpression> pattern;
        Responder responder;
        CommandResult result;
        int remaining = -1;
        bool missing = false;
    };
    bool matches(const Rule &rule, const CommandRequest &request) const;

    mutable QMutex mutex_;
    QList<Rule> rules_;
    QList<CommandRequest> requests_;
    CommandResult default_;
};
