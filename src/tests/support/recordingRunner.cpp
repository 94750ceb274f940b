/*
 * A scripted CommandRunner. answer and missing append rules in order; run records each request and
 * answers from the first rule that matches, else from the default. One mutex guards rules,
 * counters, requests and the default, so commands may run from several threads.
 */
#include "tests/support/recordingRunner.h"

#include "utils/base/shellQuoting.h"

#include <stdexcept>

void RecordingRunner::answer(const QStringList &args, const CommandResult &result, int times)
{
    QMutexLocker lock(&mutex_);
    Rule rule;
    rule.args = args;
    rule.result = result;
    // -1 means unlimited; each match counts down, and at 0 the rule stops matching.
    rule.remaining = times;
    rules_.append(rule);
}

void RecordingRunner::answer(const QRegularExpression &pattern, const CommandResult &result,
                             int times)
{
    QMutexLocker lock(&mutex_);
    Rule rule;
    rule.pattern = pattern;
    rule.result = result;
    rule.remaining = times;
    rules_.append(rule);
}

void RecordingRunner::answer(const Responder &responder)
{
    QMutexLocker lock(&mutex_);
    Rule rule;
    // A responder rule has neither args nor pattern, so matches() never selects it; run() calls it
    // directly instead.
    rule.responder = responder;
    rules_.append(rule);
}

void RecordingRunner::missing(const QRegularExpression &pattern)
{
    QMutexLocker lock(&mutex_);
    Rule rule;
    rule.pattern = pattern;
    // Unlimited, so every matching request is reported missing.
    rule.missing = true;
    rules_.append(rule);
}

void RecordingRunner::setDefault(const CommandResult &result)
{
    QMutexLocker lock(&mutex_);
    default_ = result;
}

QList<CommandRequest> RecordingRunner::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

QList<QStringList> RecordingRunner::commands() const
{
    QList<QStringList> all;
    for (const CommandRequest &request : requests())
        all.append(request.command.isText ? QStringList{request.command.text}
                                          : request.command.args);
    return all;
}

QStringList RecordingRunner::texts() const
{
    QStringList all;
    for (const CommandRequest &request : requests())
        all.append(request.command.display());
    return all;
}

void RecordingRunner::clear()
{
    QMutexLocker lock(&mutex_);
    requests_.clear();
}

bool RecordingRunner::matches(const Rule &rule, const CommandRequest &request) const
{
    if (rule.remaining == 0)
        return false;
    if (rule.args) {
        if (!request.command.isText)
            return request.command.args == *rule.args;
        try {
            // A text request is split with shell quoting, so ls -l 'a b' gives ls, -l and a b;
            // unbalanced quotes throw, which counts as no match.
            return generalUtils::shellSplit(request.command.text) == *rule.args;
        } catch (const std::invalid_argument &) {
            return false;
        }
    }
    if (rule.pattern)
        return rule.pattern->match(request.command.display()).hasMatch();
    return false;
}

std::optional<CommandResult> RecordingRunner::run(const CommandRequest &request)
{
    QList<Rule> rules;
    {
        QMutexLocker lock(&mutex_);
        requests_.append(request);
        // The rules are copied so they can be checked without the lock. Indexes in the copy stay
        // valid for rules_, because rules are only appended and never removed.
        rules = rules_;
    }
    std::optional<CommandResult> answer;
    bool missing = false;
    // Responders run without the lock, so that they may run commands themselves.
    for (int i = 0; i < rules.size() && !answer; ++i) {
        const Rule &rule = rules.at(i);
        if (rule.responder) {
            answer = rule.responder(request);
            continue;
        }
        if (!matches(rule, request))
            continue;
        QMutexLocker lock(&mutex_);
        // Rechecks the live counter under the lock, since the copy's count may be stale.
        if (rules_[i].remaining == 0)
            continue;  // used up by another thread meanwhile
        if (rules_[i].remaining > 0)
            --rules_[i].remaining;
        missing = rule.missing;
        answer = rule.result;
    }
    if (missing) {
        // A missing program throws for nowait and alternate requests; other requests get status
        // 127 with a not-found message naming the command.
        if (request.nowait || request.alternate)
            throw std::runtime_error("cannot run: " + request.command.display().toStdString());
        return CommandResult{127, QString(),
                             request.command.display() + QStringLiteral(": not found\n")};
    }
    // A nowait request gets no result even when a rule matched, and that match still used up one
    // of the rule's answers.
    if (request.nowait)
        return std::nullopt;
    if (!answer) {
        QMutexLocker lock(&mutex_);
        // Read under the lock, since setDefault may change it from another thread.
        answer = default_;
    }
    return answer;
}
