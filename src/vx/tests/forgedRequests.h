// Requests that only holders of the farm key may make, sent without it: a run order straight to a
// worker, a kill order, a forged job report, a forged registration and submits. Each case says what
// must stay as it was; a marker file that a command run by the forgery would create must never appear.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct ForgeryTarget {
    quint16 supervisorPort = 0;
    quint16 workerPort = 0;
    QString workerName;
    int runningJobId = 0;  // a job running on the worker, which the forgeries try to end
    QString marker;  // the file a forged command would create, in a folder jobs may write to
};

struct ForgedRequest {
    const char *name;
    bool toWorker;  // else to the supervisor
    QString operation;
    std::function<QJsonArray(const ForgeryTarget &)> arguments;
    // Empty when the farm is as it was; otherwise what changed.
    std::function<QString(const ForgeryTarget &)> changeSeen;
};

// Every forgery; the farm API's supervisor must be set to the target's supervisor.
const std::vector<ForgedRequest> &forgedRequests();

// Readable names for TEST_P and its messages.
std::string forgedRequestName(const ForgedRequest &request);
void PrintTo(const ForgedRequest &request, std::ostream *out);

}  // namespace testsupport
