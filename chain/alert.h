#pragma once
// Alerts: signed notices for the users of every node, relayed over the whole network. Only
// alerts signed with the one built-in alert key are accepted; the accepted ones are kept in
// mapAlerts (never saved) until a later alert cancels them or finds them expired. The network
// hands received alerts to CAlert::Accept and relays the accepted ones; the warnings text reads
// the stored ones.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/serialize.h"
#include "core/sync.h"
#include "core/uint256.h"

// The signed part of an alert. A plain value.
class CAlertBody {
public:
    int32_t nAlertFormat = 1;
    // Until this time (seconds since 1970) peers relay the alert even to nodes it does not
    // apply to.
    int64_t nRelayDeadline = 0;
    // From this adjusted time on the alert is no longer in effect.
    int64_t nExpiry = 0;
    int32_t nAlertId = 0;
    // Cancels every alert whose id is at most this, and those listed in setCancelIds.
    int32_t nCancelUpTo = 0;
    std::set<int32_t> setCancelIds;
    // The protocol versions it applies to, both ends inclusive.
    int32_t nMinProtocol = 0;
    int32_t nMaxProtocol = 0;
    // The user agents it applies to, matched exactly; empty means every agent.
    std::set<std::string> setUserAgents;
    // Priority in the warnings text: the applying alert with the highest value is shown.
    int32_t nUrgency = 0;
    std::string strRemark;      // not shown
    std::string strStatusText;  // the warning shown to the user
    std::string strSpare;       // reserved

    // The stream's version after nAlertFormat is nAlertFormat (no field depends on it yet).
    // Bytes after strSpare are left unread.
    SERIALIZE_METHODS(CAlertBody, obj, ser) {
        ser(obj.nAlertFormat);
        ser.nSerialVersion = obj.nAlertFormat;
        ser(obj.nRelayDeadline, obj.nExpiry, obj.nAlertId, obj.nCancelUpTo, obj.setCancelIds,
            obj.nMinProtocol, obj.nMaxProtocol, obj.setUserAgents, obj.nUrgency, obj.strRemark,
            obj.strStatusText, obj.strSpare);
    }

    // The adjusted time is before nExpiry.
    bool IsCurrent() const;
    // This alert is current and other's id is at most nCancelUpTo or listed in setCancelIds.
    bool CancelsAlert(const CAlertBody& other) const;
    // Current, nMinProtocol <= nProtocolVersion <= nMaxProtocol, and setUserAgents empty or
    // holding strUserAgent exactly.
    bool AppliesToVersion(int nProtocolVersion, const std::string& strUserAgent) const;
};

// An alert as relayed: the serialized body exactly as signed and a DER ECDSA signature over its
// double SHA-256. The body fields are filled from vchBody by CheckSignature; until then they are
// those of an empty alert.
class CAlert : public CAlertBody {
public:
    std::vector<unsigned char> vchBody;
    std::vector<unsigned char> vchSignature;

    // The wire form, the payload of the peer message "alert".
    SERIALIZE_METHODS(CAlert, obj, ser) { ser(obj.vchBody, obj.vchSignature); }

    // Double SHA-256 of the wire form: the key of mapAlerts and of the peers' known-alert sets.
    uint256 GetId() const;

    // Verifies the signature against the built-in key, then fills the body fields from vchBody.
    // False after LogError when the key can't be loaded or the signature is not valid. A body
    // cut short throws stream_failure (the fields are then left as they were).
    bool CheckSignature();

    // Checks, then stores the alert, cancelling and expiring stored ones on the way. True when
    // it is stored afterwards (also when the same alert already was); false for a bad signature,
    // an alert that is not current and one a stored alert cancels. Raises NotifyAlertUpdated
    // under cs_mapAlerts: CHANGE_DELETED for each alert removed, CHANGE_NEW when a newly stored
    // alert applies to this node. Throws like CheckSignature for a body cut short.
    bool Accept();

    // AppliesToVersion for this node: protocol NETWORK_PROTOCOL_VERSION and the user agent
    // "/Vintaro:0.7.0/".
    bool AppliesToMe() const;

    // A copy of the stored alert with that id, or an empty alert. Takes cs_mapAlerts.
    static CAlert FindAlert(const uint256& hashAlert);
};

// The uncompressed secp256k1 public key (130 hex digits) that every alert must be signed with,
// on both networks.
extern const char* const pszAlertPublicKey;

// Every stored alert by id; an expired one stays until the next Accept. Guarded by cs_mapAlerts,
// which is taken after cs_main where both are held.
extern std::map<uint256, CAlert> mapAlerts;
extern CRecursiveMutex cs_mapAlerts;
