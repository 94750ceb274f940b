/*
 * Admits or refuses requests that need the farm key. admit first verifies the signature, then
 * checks the message's time against the window, and only then prunes old nonces and looks for a
 * replay. The nonce table therefore only holds nonces whose messages could still pass the time
 * check.
 */
#include "farmAuth.h"

#include "vx/core/farmSigning.h"

namespace samplefarm {

bool FarmAuthenticator::admit(const QString &operation, const QJsonObject &request, qint64 nowSecs, QString *problem)
{
    // Operations that need no key pass with no signature, time or nonce check.
    if (!vxfarm::needsFarmKey(operation))
        return true;
    vxfarm::RequestSignature signature;
    if (!vxfarm::verifyRequest(request, m_key, &signature, problem))
        return false;
    // Skew counts in either direction. With kWindowSecs at 120, a message stamped 1000 is admitted
    // at now 1120 and refused at 1121.
    if (qAbs(nowSecs - signature.time) > kWindowSecs) {
        *problem = QStringLiteral("the request is too old or from the future (sent at %1, now %2)")
                       .arg(signature.time)
                       .arg(nowSecs);
        return false;
    }
    // Pruning before the lookup loses nothing: a replay of a pruned nonce carries its old time and
    // was already refused above.
    forgetOldNonces(nowSecs);
    if (m_seenNonces.contains(signature.nonce)) {
        *problem = QStringLiteral("the request was replayed");
        return false;
    }
    // The nonce is stored with the message's own time, not nowSecs, so pruning ages it from when
    // it was sent.
    m_seenNonces.insert(signature.nonce, signature.time);
    return true;
}

void FarmAuthenticator::forgetOldNonces(qint64 nowSecs)
{
    // A nonce older than the window cannot come back: its message would be refused as too old.
    for (auto it = m_seenNonces.begin(); it != m_seenNonces.end();) {
        if (nowSecs - it.value() > kWindowSecs)
            it = m_seenNonces.erase(it);
        else
            ++it;
    }
}

}  // namespace samplefarm
