/*
 * Takes a relayed alert from wire bytes to an entry in mapAlerts. Accept has CheckSignature prove
 * the signature and decode the body, then drops stored alerts that the newcomer cancels or that
 * have expired, then lets the remaining ones refuse the newcomer, and stores it last. Decisions
 * about ids, expiry and versions read the decoded fields, so they are meaningful only after
 * CheckSignature has succeeded. The lock is held from the first removal to the announcement, so
 * other holders of cs_mapAlerts see the whole exchange or none of it.
 */
#include "chain/alert.h"

#include "core/clock.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/streams.h"
#include "core/ui_signals.h"
#include "core/version.h"
#include "keys/key.h"

// Only the public half is part of the program; its private key is kept off every machine that
// builds or runs the node.
const char* const pszAlertPublicKey =
    "04f6f2c989279ab3702089d93f967f8146fc1da0f0d5791b36c0e63231b2c02fac"
    "c692f3571d082e0320b1e3f0c6ac0c13d6b25d23b42c4114b0dd7f7dbd8396a0";

std::map<uint256, CAlert> mapAlerts;
CRecursiveMutex cs_mapAlerts;

bool CAlertBody::IsCurrent() const { return GetNetworkTime() < nExpiry; }

bool CAlertBody::CancelsAlert(const CAlertBody& other) const {
    if (!IsCurrent()) return false;
    // The bound is inclusive, so with nCancelUpTo at its default 0 the ids from 1 up are spared.
    return other.nAlertId <= nCancelUpTo || setCancelIds.count(other.nAlertId) != 0;
}

bool CAlertBody::AppliesToVersion(int nProtocolVersion, const std::string& strUserAgent) const {
    return IsCurrent() && nMinProtocol <= nProtocolVersion && nProtocolVersion <= nMaxProtocol &&
           (setUserAgents.empty() || setUserAgents.count(strUserAgent) != 0);
}

// The signature is part of the hash, so the same body under a different signature counts as a
// different alert.
uint256 CAlert::GetId() const { return HashSerialized(*this, SERIAL_HASH, NETWORK_PROTOCOL_VERSION); }

bool CAlert::CheckSignature() {
    CKey key;
    if (!key.SetPubKey(CPublicKey(HexDecode(pszAlertPublicKey))))
        return LogError("CAlert::CheckSignature() : SetPubKey failed");
    // The digest covers the bytes as received, including any that the decoding below leaves
    // unread.
    if (!key.Verify(Hash256(vchBody), vchSignature))
        return LogError("CAlert::CheckSignature() : verify signature failed");

    // Decoding goes into a local body, so a throw leaves this alert's fields alone; the assignment
    // then replaces the base part and keeps vchBody and vchSignature.
    CDataStream ssBody(vchBody, SERIAL_NETWORK, NETWORK_PROTOCOL_VERSION);
    CAlertBody body;
    ssBody >> body;
    AsBase<CAlertBody>(*this) = std::move(body);
    return true;
}

bool CAlert::AppliesToMe() const {
    return AppliesToVersion(NETWORK_PROTOCOL_VERSION, FormatUserAgent(strClientName, CLIENT_VERSION_NUMBER, {}));
}

bool CAlert::Accept() {
    if (!CheckSignature()) return false;
    if (!IsCurrent()) return false;

    const uint256 hashAlert = GetId();
    bool fAppliesToMe = false;
    {
        LOCK(cs_mapAlerts);
        // The listener gets the key before erase destroys it. An alert both cancelled and expired
        // is logged as cancelled.
        for (auto it = mapAlerts.begin(); it != mapAlerts.end();) {
            const CAlert& alertStored = it->second;
            if (CancelsAlert(alertStored)) {
                DebugPrintf("cancelling alert %d\n", alertStored.nAlertId);
                uiSignals.NotifyAlertUpdated(it->first, CHANGE_DELETED);
                it = mapAlerts.erase(it);
            } else if (!alertStored.IsCurrent()) {
                DebugPrintf("expiring alert %d\n", alertStored.nAlertId);
                uiSignals.NotifyAlertUpdated(it->first, CHANGE_DELETED);
                it = mapAlerts.erase(it);
            } else {
                ++it;
            }
        }

        // Runs after the removals, so an alert just cancelled can't refuse its canceller. Removals
        // already made stand even if this loop refuses the newcomer.
        for (const auto& [hashStored, alertStored] : mapAlerts) {
            if (alertStored.CancelsAlert(*this)) {
                DebugPrintf("alert already cancelled by %d\n", alertStored.nAlertId);
                return false;
            }
        }

        // An alert stored before stays as it was. Its listeners hear of it again all the same:
        // a repeat costs them one refresh, and a listener that joined since still learns of it.
        mapAlerts.emplace(hashAlert, *this);
        fAppliesToMe = AppliesToMe();
        if (fAppliesToMe) uiSignals.NotifyAlertUpdated(hashAlert, CHANGE_NEW);
    }

    DebugPrintf("accepted alert %d, AppliesToMe()=%d\n", nAlertId, fAppliesToMe ? 1 : 0);
    return true;
}

CAlert CAlert::FindAlert(const uint256& hashAlert) {
    LOCK(cs_mapAlerts);
    const auto it = mapAlerts.find(hashAlert);
    return it != mapAlerts.end() ? it->second : CAlert();
}
