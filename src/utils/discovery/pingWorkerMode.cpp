// The ping worker's question to the local worker service, kept apart so the discovery workers can be
// linked and tested without the service layer's platform code in the way.
#include "utils/discovery/pingWorker.h"

#include "utils/services/serviceUtils.h"

QString localWorkerRunningMode()
{
    Service worker(QStringLiteral("worker"));
    return worker.isRunning();
}
