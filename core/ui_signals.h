#pragma once
// Notification signals: the core never talks to a user directly. It raises these signals on the
// one process-wide object uiSignals, and whatever user interface is attached connects receivers.
// The daemon connects console receivers to ShowMessage and ConfirmFee only.
//
// Each signal guards its receiver list with a mutex of its own. Receivers run on the raising
// thread, in connection order, while the raiser's locks are held (cs_main for NotifyChainChanged,
// cs_mapAlerts for NotifyAlertUpdated): a receiver must not wait for a thread that needs those.
// An exception thrown by a receiver goes to the raiser.

#include <boost/optional.hpp>
#include <boost/signals2/last_value.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>

class uint256;

// The kind of a change carried by change notifications (also used by the wallet's signals).
enum ChangeType {
    CHANGE_NEW = 0,
    CHANGE_UPDATED = 1,
    CHANGE_DELETED = 2,
};

class CUserInterfaceSignals {
public:
    // A message for the user. The style is a bit set chosen by the raiser: 4 always; 0x100 for
    // warnings; 0x40000 for start-up, disk-space and RPC set-up messages.
    boost::signals2::signal<void(const std::string& strMessage, const std::string& strCaption, int nStyle)>
        ShowMessage;

    // Asks whether to pay nFeeRequired (base units). The last receiver's answer counts; raising it
    // with no receiver throws boost::signals2::no_slots_error.
    boost::signals2::signal<bool(int64_t nFeeRequired, const std::string& strCaption),
                            boost::signals2::last_value<bool>>
        ConfirmFee;

    // A start-up progress line.
    boost::signals2::signal<void(const std::string& strMessage)> ShowInitMessage;

    // The translation hook: the last receiver's answer, none when nothing is connected.
    boost::signals2::signal<std::string(const char* pszText)> TranslateText;

    // A block was added to the block index, or a chain with more work was found invalid.
    boost::signals2::signal<void()> NotifyChainChanged;

    // The number of peer connections changed.
    boost::signals2::signal<void(int nConnections)> NotifyConnectionCount;

    // An alert was accepted (CHANGE_NEW), or cancelled or expired (CHANGE_DELETED).
    boost::signals2::signal<void(const uint256& hashAlert, ChangeType change)> NotifyAlertUpdated;
};

// The one signal object of the process. Never destroyed: threads may raise signals while the
// process exits.
extern CUserInterfaceSignals& uiSignals;

// A text meant for the user, through the translation hook; the text itself when no receiver is
// connected.
std::string Translate(const char* pszText);
