// The errors the farm API library raises. Rejected calls carry fixed messages; nothing is sent to
// the supervisor when a call is rejected. Failures of the native core itself are the core's own
// errors (vx::native::CoreUnavailable, vx::native::CoreError).
#pragma once

#include <QString>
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

}  // namespace vx
