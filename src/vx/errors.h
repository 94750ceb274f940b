// The errors the farm API library raises. Rejected calls carry fixed messages; nothing is sent to
// the supervisor when a call is rejected. Failures of the native core itself are the core's own
// errors (vx::native::CoreUnavailable, vx::native::CoreError).
#pragma once

#include <QString>
#include <QVariantList>
#include <stdexcept>

namespace vx {

class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A call rejected for an unusable argument value or combination.
class InvalidArgument : public Error {
public:
    using Error::Error;
};

// A call rejected for an argument of the wrong type.
class ArgumentTypeError : public Error {
public:
    using Error::Error;
};

// Reading a field that a record does not have; message() is the field name.
class KeyError : public Error {
public:
    using Error::Error;
};

// Using a module constant that the native core did not provide; message() is its name.
class NameError : public Error {
public:
    using Error::Error;
};

// The supervisor refused submitted jobs; message() is the core's reason.
class SubmitError : public Error {
public:
    using Error::Error;
};

// A submission the supervisor did not answer (time-out, lost connection, an answer that was not
// its own). Unlike SubmitError it is no refusal: the jobs may have been stored. Submitting jobs()
// again with clientToken() is safe: a supervisor that stored them answers with the stored jobs
// instead of storing them twice.
class NoAnswerError : public Error {
public:
    NoAnswerError(const QString &reason, const QString &clientToken, const QVariantList &jobs)
        : Error(QStringLiteral("No answer from the supervisor (%1): the jobs may have been stored. Submit them "
                               "again with the same client token to get the stored jobs without a duplicate.")
                    .arg(reason)),
          m_clientToken(clientToken),
          m_jobs(jobs)
    {
    }
    QString clientToken() const { return m_clientToken; }
    // The jobs as the caller gave them (lists flattened, each a Job copy), before the library's
    // submission rewrites.
    QVariantList jobs() const { return m_jobs; }

private:
    QString m_clientToken;
    QVariantList m_jobs;
};

// An answer from the core or the supervisor that is not what the operation returns (a record list
// holding something other than records, a nested list that is not a list): a fault of the peer,
// not of the caller's arguments.
class ProtocolError : public Error {
public:
    using Error::Error;
};

}  // namespace vx
