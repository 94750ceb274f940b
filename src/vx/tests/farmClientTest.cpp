// The core's client on its own: host-name lookup inside the call's deadline (with a stand-in
// resolver, so no name server is asked) and request ids that the answer must carry back. The peers
// are one-shot servers on loopback threads.
#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <thread>

#include "vx/core/farmClient.h"
#include "vx/core/farmProtocol.h"
#include "vx/core/hostLookup.h"

namespace {

// Answers one connection on a thread of its own: reads the request line and writes back what
// `answer` makes of the request (one line); stops after one request or 20 seconds.
class OneShotPeer {
public:
    using Answer = std::function<QByteArray(const QJsonObject &request)>;

    explicit OneShotPeer(Answer answer)
    {
        m_thread = std::thread([this, answer] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost);
            m_port = server.serverPort();
            m_listening.release();
            if (!server.waitForNewConnection(20000))
                return;
            QTcpSocket *socket = server.nextPendingConnection();
            QByteArray line;
            while (!line.contains('\n') && socket->waitForReadyRead(20000))
                line += socket->readAll();
            socket->write(answer(QJsonDocument::fromJson(line.left(line.indexOf('\n'))).object()));
            socket->waitForBytesWritten(5000);
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(5000);
        });
        m_listening.acquire();
    }
    ~OneShotPeer() { m_thread.join(); }

    quint16 port() const { return m_port; }

private:
    QSemaphore m_listening;
    std::thread m_thread;
    std::atomic<quint16> m_port{0};
};

QString idOf(const QJsonObject &request)
{
    return request.value(QLatin1String(vxfarm::kRequestIdKey)).toString();
}

// Restores the system's resolver after each test.
class FarmClient : public ::testing::Test {
protected:
    void TearDown() override { vxcore::setHostResolver({}); }
};

}  // namespace

// --- host-name lookup

struct ResolverCase {
    const char *label;
    const char *host;
    // What the stand-in resolver answers (it is not asked for IP addresses).
    std::function<vxcore::HostLookup()> answer;
    bool reachesThePeer;
    const char *reason;  // part of the failure text when the peer is not reached
};
void PrintTo(const ResolverCase &c, std::ostream *os) { *os << c.label; }

class HostLookupInRequest : public FarmClient, public ::testing::WithParamInterface<ResolverCase> {};

TEST_P(HostLookupInRequest, NameIsResolvedWithinTheCallsDeadline)
{
    const ResolverCase &c = GetParam();
    OneShotPeer peer([](const QJsonObject &request) { return vxfarm::encodeResult(QStringLiteral("pong"), idOf(request)); });
    std::atomic<int> asked{0};
    vxcore::setHostResolver([&c, &asked](const QString &) {
        ++asked;
        return c.answer();
    });

    const vxcore::FarmReply reply =
        vxcore::farmRequest(vxfarm::Endpoint{QString::fromLatin1(c.host), peer.port()}, QStringLiteral("ping"), {}, 2000);
    EXPECT_EQ(reply.ok, c.reachesThePeer) << reply.error.toStdString();
    if (c.reachesThePeer) {
        EXPECT_EQ(reply.result.toString(), QStringLiteral("pong"));
    } else {
        EXPECT_FALSE(reply.sent);
        EXPECT_TRUE(reply.error.contains(QString::fromLatin1(c.reason))) << reply.error.toStdString();
        // Nobody came: let the one-shot peer go.
        vxcore::setHostResolver({});
        vxcore::farmRequest(vxfarm::Endpoint{QStringLiteral("127.0.0.1"), peer.port()}, QStringLiteral("ping"), {}, 2000);
    }
    EXPECT_EQ(asked.load(), QHostAddress(QString::fromLatin1(c.host)).isNull() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostLookupInRequest,
    ::testing::Values(
        ResolverCase{"nameResolvedToLoopback", "farm.test",
                     [] { return vxcore::HostLookup{{QHostAddress(QHostAddress::LocalHost)}, QString()}; }, true, ""},
        ResolverCase{"ipAddressNeedsNoLookup", "127.0.0.1", [] { return vxcore::HostLookup{}; }, true, ""},
        ResolverCase{"unknownName", "nowhere.test",
                     [] { return vxcore::HostLookup{{}, QStringLiteral("Host not found")}; }, false, "Host not found"}),
    [](const auto &info) { return std::string(info.param.label); });

// The system's resolver (localhost comes from the hosts file, no name server is asked); where it
// gives IPv6 first, the request goes on to the next address.
TEST_F(FarmClient, SystemResolverFindsLocalhost)
{
    OneShotPeer peer([](const QJsonObject &request) { return vxfarm::encodeResult(QStringLiteral("pong"), idOf(request)); });
    const vxcore::FarmReply reply =
        vxcore::farmRequest(vxfarm::Endpoint{QStringLiteral("localhost"), peer.port()}, QStringLiteral("ping"), {}, 5000);
    EXPECT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.result.toString(), QStringLiteral("pong"));
}

// A name server that does not answer: the request gives up at its deadline while the lookup still
// hangs, so no caller (nor a discovery worker's destructor waiting for it) waits for the resolver.
TEST_F(FarmClient, SlowResolverIsAbandonedAtTheDeadline)
{
    // Shared with the abandoned lookup thread, which outlives this test.
    struct Resolver {
        QSemaphore release;
        std::atomic<bool> returned{false};
    };
    auto resolver = std::make_shared<Resolver>();
    vxcore::setHostResolver([resolver](const QString &) {
        resolver->release.tryAcquire(1, 30000);
        resolver->returned = true;
        return vxcore::HostLookup{{QHostAddress(QHostAddress::LocalHost)}, QString()};
    });

    const vxcore::FarmReply reply =
        vxcore::farmRequest(vxfarm::Endpoint{QStringLiteral("slow.test"), 9}, QStringLiteral("ping"), {}, 300);
    const bool returnedFirst = !resolver->returned;
    resolver->release.release();

    EXPECT_TRUE(returnedFirst) << "the request waited for the resolver";
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.sent);
    EXPECT_TRUE(reply.error.contains(QStringLiteral("host name lookup timed out"))) << reply.error.toStdString();
}

// --- request ids

struct IdCase {
    const char *label;
    std::function<QByteArray(const QJsonObject &request)> answer;
    bool taken;
};
void PrintTo(const IdCase &c, std::ostream *os) { *os << c.label; }

class RequestId : public FarmClient, public ::testing::WithParamInterface<IdCase> {};

TEST_P(RequestId, OnlyAnAnswerCarryingTheRequestsIdIsTaken)
{
    const IdCase &c = GetParam();
    QString sentId;
    auto peer = std::make_unique<OneShotPeer>([&c, &sentId](const QJsonObject &request) {
        sentId = idOf(request);
        return c.answer(request);
    });
    const vxcore::FarmReply reply = vxcore::farmRequest(vxfarm::Endpoint{QStringLiteral("127.0.0.1"), peer->port()},
                                                        QStringLiteral("jobinfo"), {}, 2000);
    peer.reset();  // the peer's thread has ended: sentId is settled
    EXPECT_FALSE(sentId.isEmpty()) << "the request carried no id";
    EXPECT_EQ(reply.reached, c.taken) << reply.error.toStdString();
    EXPECT_TRUE(reply.sent);
    if (!c.taken) {
        EXPECT_TRUE(reply.error.contains(QStringLiteral("does not carry this request's id")))
            << reply.error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestId,
    ::testing::Values(
        IdCase{"echoedResult", [](const QJsonObject &r) { return vxfarm::encodeResult(1, idOf(r)); }, true},
        IdCase{"echoedError", [](const QJsonObject &r) { return vxfarm::encodeError(QStringLiteral("no"), idOf(r)); }, true},
        IdCase{"anotherRequestsAnswer",
               [](const QJsonObject &) { return vxfarm::encodeResult(1, vxfarm::newRequestId()); }, false},
        IdCase{"answerWithoutId", [](const QJsonObject &) { return vxfarm::encodeResult(1); }, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(RequestIds, AreFreshForEveryRequest)
{
    EXPECT_NE(vxfarm::newRequestId(), vxfarm::newRequestId());
}
