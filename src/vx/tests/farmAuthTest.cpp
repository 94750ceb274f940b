// The farm key's signatures and the daemons' check of them: what is admitted, what is refused (wrong
// key, altered message, missing or malformed signature, stale or future time, replay), and the
// escaping of peer texts in the daemons' logs.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <functional>

#include "daemonRuntime.h"
#include "farmAuth.h"
#include "vx/core/farmProtocol.h"
#include "vx/core/farmSigning.h"

using samplefarm::FarmAuthenticator;

namespace {

// A 32-byte key, also used as the expected content of the key files below.
const QByteArray kKey = QByteArrayLiteral("0123456789abcdef0123456789abcdef");

// Trimming drops the signed line's line end. A line that is not a JSON object gives an empty
// object.
QJsonObject parsed(const QByteArray &line)
{
    return QJsonDocument::fromJson(line.trimmed()).object();
}

// A submit request with one job and a flag, signed with `key`. Each call signs anew; the replay
// test relies on a second call's result being admitted where a resent one is refused.
QJsonObject signedSubmit(const QByteArray &key = kKey)
{
    const QJsonArray jobs{QJsonObject{{QStringLiteral("name"), QStringLiteral("render")},
                                      {QStringLiteral("priority"), 12.5}}};
    return parsed(vxfarm::signRequestLine(vxfarm::encodeRequest(QStringLiteral("submit"), {jobs, true}), key));
}

// Changes one field inside "auth" but keeps the signature, so the authenticator must notice the
// change itself.
QJsonObject withAuthField(QJsonObject request, const QString &field, const QJsonValue &value)
{
    QJsonObject auth = request.value(QLatin1String("auth")).toObject();
    auth.insert(field, value);
    request.insert(QStringLiteral("auth"), auth);
    return request;
}

struct RefusalCase {
    const char *name;
    std::function<QJsonObject()> request;
    // Added to the current time passed to admit, to simulate a clock running ahead or behind.
    qint64 clockShiftSecs;
    // Substring the refusal text must contain.
    const char *reason;
};

class RefusedRequests : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRequests, AreNotAdmitted)
{
    FarmAuthenticator authenticator(kKey);
    QString problem;
    // Builds the request anew for each case and checks both the refusal and its reason.
    EXPECT_FALSE(authenticator.admit(QStringLiteral("submit"), GetParam().request(),
                                     QDateTime::currentSecsSinceEpoch() + GetParam().clockShiftSecs, &problem));
    EXPECT_TRUE(problem.contains(QLatin1String(GetParam().reason))) << problem.toStdString();
}

// Mismatches cover the signer's key, operation, arguments and signed time. A short nonce or a
// textual time is malformed. Shifting the clock by kWindowSecs + 5 either way is reported as "too
// old", so a request from the future is refused with the same text.
INSTANTIATE_TEST_SUITE_P(
    Signatures, RefusedRequests,
    ::testing::Values(
        RefusalCase{"unsigned", [] { return parsed(vxfarm::encodeRequest(QStringLiteral("submit"), {})); }, 0,
                    "not signed"},
        RefusalCase{"otherKey", [] { return signedSubmit("another key that is long enough"); }, 0, "does not match"},
        RefusalCase{"alteredArguments",
                    [] {
                        QJsonObject request = signedSubmit();
                        // Replaces the arguments with different ones while keeping the old
                        // signature.
                        request.insert(QStringLiteral("args"), QJsonArray{QJsonArray{}, false});
                        return request;
                    },
                    0, "does not match"},
        RefusalCase{"alteredOperation",
                    [] {
                        QJsonObject request = signedSubmit();
                        request.insert(QStringLiteral("op"), QStringLiteral("kill"));
                        return request;
                    },
                    0, "does not match"},
        RefusalCase{"alteredTime",
                    [] { return withAuthField(signedSubmit(), QStringLiteral("time"), 1000.0); }, 0,
                    "does not match"},
        RefusalCase{"shortNonce", [] { return withAuthField(signedSubmit(), QStringLiteral("nonce"), QStringLiteral("ab")); },
                    0, "malformed"},
        RefusalCase{"textTime", [] { return withAuthField(signedSubmit(), QStringLiteral("time"), QStringLiteral("now")); },
                    0, "malformed"},
        RefusalCase{"stale", [] { return signedSubmit(); }, FarmAuthenticator::kWindowSecs + 5, "too old"},
        RefusalCase{"fromTheFuture", [] { return signedSubmit(); }, -FarmAuthenticator::kWindowSecs - 5, "too old"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// The same signed request is admitted only on its first arrival.
TEST(FarmAuthenticator, AdmitsASignedRequestOnceAndRefusesItsReplay)
{
    FarmAuthenticator authenticator(kKey);
    const QJsonObject request = signedSubmit();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QString problem;
    EXPECT_TRUE(authenticator.admit(QStringLiteral("submit"), request, now, &problem)) << problem.toStdString();
    // One second later is still inside the time window, so this refusal comes from the replay
    // check and not from the clock.
    EXPECT_FALSE(authenticator.admit(QStringLiteral("submit"), request, now + 1, &problem));
    EXPECT_EQ(problem, QStringLiteral("the request was replayed"));
    // Another signature of the same request is a new message.
    EXPECT_TRUE(authenticator.admit(QStringLiteral("submit"), signedSubmit(), now, &problem));
}

// Read-only operations are admitted without any signature. The second loop only checks that the
// changing operations are marked as needing the key.
TEST(FarmAuthenticator, ReadOnlyOperationsNeedNoKey)
{
    FarmAuthenticator authenticator(kKey);
    QString problem;
    for (const char *operation : {"ping", "jobinfo", "hostinfo", "supervisorconfig", "workerconfig"})
        EXPECT_TRUE(authenticator.admit(QLatin1String(operation), parsed(vxfarm::encodeRequest(QLatin1String(operation), {})),
                                        QDateTime::currentSecsSinceEpoch(), &problem))
            << operation;
    for (const char *operation : {"submit", "kill", "remove", "registerworker", "reportjob", "run"})
        EXPECT_TRUE(vxfarm::needsFarmKey(QLatin1String(operation))) << operation;
}

// One key file setup and the key expected from reading it.
struct KeyFileCase {
    const char *name;
    QByteArray content;  // empty with exists false: no file
    bool exists;
    QByteArray key;  // expected; empty: refused
};

class FarmKeyFile : public ::testing::TestWithParam<KeyFileCase> {};

TEST_P(FarmKeyFile, IsReadTrimmedOrRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("farm.key"));
    if (GetParam().exists) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().content);
    }
    QString problem;
    EXPECT_EQ(vxfarm::readFarmKey(path, &problem), GetParam().key);
    // A problem is reported exactly when no key is returned, and every problem names the file's
    // path.
    EXPECT_EQ(problem.isEmpty(), !GetParam().key.isEmpty()) << problem.toStdString();
    if (!problem.isEmpty()) {
        EXPECT_TRUE(problem.contains(path)) << problem.toStdString();
    }
}

// Surrounding blanks and the line end are trimmed. A missing file, an empty file and a too-short
// key are all refused.
INSTANTIATE_TEST_SUITE_P(
    Files, FarmKeyFile,
    ::testing::Values(KeyFileCase{"hexWithLineEnd", kKey + "\n", true, kKey},
                      KeyFileCase{"blanksAround", "  " + kKey + " \n", true, kKey},
                      KeyFileCase{"missing", {}, false, {}},
                      KeyFileCase{"empty", {}, true, {}},
                      KeyFileCase{"tooShort", "short\n", true, {}}),
    [](const ::testing::TestParamInfo<KeyFileCase> &info) { return std::string(info.param.name); });

struct EscapeCase {
    const char *name;
    QString text;
    QString logged;
};

class LogEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogEscaping, KeepsOneLogLine)
{
    // Peer texts are escaped so that each log entry stays on one line.
    EXPECT_EQ(samplefarm::escapedForLog(GetParam().text), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    PeerTexts, LogEscaping,
    ::testing::Values(
        EscapeCase{"plain", QStringLiteral("job 4 runs: echo hi"), QStringLiteral("job 4 runs: echo hi")},
        EscapeCase{"newline", QStringLiteral("a\n2026-01-01T00:00:00 job 9 complete"),
                   QStringLiteral("a\\n2026-01-01T00:00:00 job 9 complete")},
        EscapeCase{"carriageReturnAndTab", QStringLiteral("a\rb\tc"), QStringLiteral("a\\rb\\tc")},
        EscapeCase{"backslash", QStringLiteral("C:\\n"), QStringLiteral("C:\\\\n")},
        EscapeCase{"escapeSequence", QStringLiteral("\x1b[2J"), QStringLiteral("\\u001b[2J")},
        EscapeCase{"unicodeLineSeparator", QString(QChar(0x2028)), QStringLiteral("\\u2028")},
        EscapeCase{"nextLine", QString(QChar(0x85)), QStringLiteral("\\u0085")},
        EscapeCase{"accentsStay", QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9")}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

}  // namespace
