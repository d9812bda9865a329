/*
 * Answers the balance commands with two kinds of walk over the main wallet's transactions. The
 * received commands look at raw outputs and add up those that match an address or account, whether
 * or not they were spent later. The ledger commands instead take the received, sent, generated and
 * fee amounts that CWalletTx works out, and subtract what left the wallet. ListReceived first
 * tallies per destination and then joins the tallies with the address book, which decides what is
 * listed.
 */
#include "rpc/rpcbalance.h"

#include <algorithm>
#include <climits>
#include <list>
#include <map>
#include <set>
#include <stdexcept>

#include "chain/txcheck.h"
#include "keys/base58.h"
#include "keys/ismine.h"
#include "keys/standard.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpcaccounts.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// The default applies only when the parameter is absent; one of the wrong type raises the
// accessor's error. For the array ["a"] and nIndex 1, size 1 is not above 1, so the depth is 1. No
// range is enforced: 0 lets unconfirmed transactions in.
int MinDepthParam(const CJsonArray& params, size_t nIndex) {
    return params.size() > nIndex ? params[nIndex].GetInt() : 1;
}

// What the received-amount commands count: no coinbase (mined coins are not "received"), final,
// deep enough.
bool CountsAsReceived(const CWalletTx& wtx, int nMinDepth) {
    return !wtx.IsCoinbase() && IsFinalNow(wtx) && wtx.GetConfirmations() >= nMinDepth;
}

// The sum of the outputs of counted transactions that satisfy fnCounts.
template <typename F>
int64_t SumReceived(const CWallet& wallet, int nMinDepth, F fnCounts) {
    // Each output is tested on its own, so a transaction paying the same address twice counts
    // both. Change returning to a wallet address counts like any other payment.
    int64_t nAmount = 0;
    for (const auto& [hash, wtx] : wallet.mapWallet) {
        if (!CountsAsReceived(wtx, nMinDepth)) continue;
        for (const CTxOut& txout : wtx.vout)
            if (fnCounts(txout)) nAmount += txout.nValue;
    }
    return nAmount;
}

// The balance of every account: getbalance "*" without accounting entries.
int64_t GetTotalLedger(const CWallet& wallet, int nMinDepth) {
    int64_t nBalance = 0;
    for (const auto& [hash, wtx] : wallet.mapWallet) {
        if (!IsFinalNow(wtx)) continue;
        int64_t nGeneratedImmature, nGeneratedMature, nFee;
        std::string strSentAccount;
        CWalletTx::CAmountList listReceived, listSent;
        wtx.GetAmounts(nGeneratedImmature, nGeneratedMature, listReceived, listSent, nFee, strSentAccount);
        // Only receipts wait for depth. A receipt of 10 that is too shallow, followed by a send of
        // 4 with fee 0.1, leaves -4.1 rather than 5.9.
        if (wtx.GetConfirmations() >= nMinDepth)
            for (const auto& [dest, nValue] : listReceived) nBalance += nValue;
        for (const auto& [dest, nValue] : listSent) nBalance -= nValue;
        nBalance += nGeneratedMature - nFee;
    }
    return nBalance;
}

// Running total for one destination or account, with the depth of its newest counted transaction:
// depths 54 and 3 give 3.
struct CReceivedTally {
    int64_t nAmount = 0;
    int nConf = INT_MAX;  // no transaction tallied yet

    void Add(int64_t nValue, int nDepth) {
        nAmount += nValue;
        nConf = std::min(nConf, nDepth);
    }
    // Turns the "nothing tallied" marker into 0, so an empty entry doesn't report INT_MAX
    // confirmations.
    int Confirmations() const { return nConf == INT_MAX ? 0 : nConf; }
};

}  // namespace

int64_t GetAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth) {
    int64_t nBalance = 0;
    for (const auto& [hash, wtx] : GetMainWallet().mapWallet) {
        if (!IsFinalNow(wtx)) continue;
        int64_t nGenerated, nReceived, nSent, nFee;
        wtx.GetAmountsForAccount(strAccount, nGenerated, nReceived, nSent, nFee);
        // The depth test guards this amount alone, so a high nMinDepth can push the result below
        // zero while sends still count in full.
        if (nReceived != 0 && wtx.GetConfirmations() >= nMinDepth) nBalance += nReceived;
        nBalance += nGenerated - nSent - nFee;
    }
    // Accounting entries have no confirmations, so they are added whatever nMinDepth is. An
    // account that received 3 and moved 4 away ends at -1.
    return nBalance + walletdb.GetAccountCreditDebit(strAccount);
}

int64_t GetAccountBalance(const std::string& strAccount, int nMinDepth) {
    // A caller that already has a handle open uses the overload above, so that the entries are
    // read through that handle.
    CWalletDB walletdb(GetMainWallet().strFileName);
    return GetAccountBalance(walletdb, strAccount, nMinDepth);
}

CJsonValue ListReceived(const CJsonArray& params, bool fByAccounts) {
    const CWallet& wallet = GetMainWallet();
    const int nMinDepth = MinDepthParam(params, 0);
    const bool fIncludeEmpty = params.size() > 1 && params[1].GetBool();

    std::map<CDestination, CReceivedTally> mapTally;
    for (const auto& [hash, wtx] : wallet.mapWallet) {
        if (!CountsAsReceived(wtx, nMinDepth)) continue;
        const int nDepth = wtx.GetConfirmations();
        for (const CTxOut& txout : wtx.vout) {
            CDestination dest;
            // The address book may label foreign addresses, so without IsMine a payment to one of
            // them would be listed as received. The script test comes first because dest is
            // meaningful only when it succeeds.
            if (!DestinationFromScript(txout.scriptPubKey, dest) || !IsMine(wallet, dest)) continue;
            mapTally[dest].Add(txout.nValue, nDepth);
        }
    }

    CJsonArray result;
    std::map<std::string, CReceivedTally> mapAccountTally;
    // Walking the address book rather than the tallies means that coins received on an unlabelled
    // wallet address are left out of the reply.
    for (const auto& [dest, strAccount] : wallet.mapAddressBook) {
        const auto it = mapTally.find(dest);
        if (it == mapTally.end() && !fIncludeEmpty) continue;
        const CReceivedTally tally = it == mapTally.end() ? CReceivedTally() : it->second;
        if (fByAccounts) {
            // Creates the account's row even for an empty tally, which is how includeempty yields
            // accounts with a zero amount.
            CReceivedTally& accountTally = mapAccountTally[strAccount];
            accountTally.nAmount += tally.nAmount;
            // Merges the raw nConf, not Confirmations(). An unpaid address contributes INT_MAX and
            // leaves a depth of 3 alone, while its converted 0 would win the minimum.
            accountTally.nConf = std::min(accountTally.nConf, tally.nConf);
            continue;
        }
        CJsonObject entry;
        entry.push_back("address", CPaymentAddress(dest).ToString());
        entry.push_back("account", strAccount);
        entry.push_back("amount", AmountToValue(tally.nAmount));
        entry.push_back("confirmations", tally.Confirmations());
        result.push_back(std::move(entry));
    }
    // Stays empty unless fByAccounts is set, so the address listing skips this loop.
    for (const auto& [strAccount, tally] : mapAccountTally) {
        CJsonObject entry;
        entry.push_back("account", strAccount);
        entry.push_back("amount", AmountToValue(tally.nAmount));
        entry.push_back("confirmations", tally.Confirmations());
        result.push_back(std::move(entry));
    }
    return result;
}

CJsonValue getbalance(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "getbalance [account] [minconf=1]\nIf [account] is not specified, returns the server's total available "
            "balance.\nIf [account] is specified, returns the balance in the account.");
    const CWallet& wallet = GetMainWallet();
    // Without parameters the figure is the wallet's own GetBalance, not a ledger sum, so it can
    // differ from "*".
    if (params.empty()) return AmountToValue(wallet.GetBalance());

    const int nMinDepth = MinDepthParam(params, 1);
    // Must precede AccountNameFromValue, which rejects "*" as an account name.
    if (params[0].GetStr() == "*") return AmountToValue(GetTotalLedger(wallet, nMinDepth));
    return AmountToValue(GetAccountBalance(AccountNameFromValue(params[0]), nMinDepth));
}

CJsonValue getreceivedbyaddress(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.empty() || params.size() > 2)
        throw std::runtime_error(
            "getreceivedbyaddress <tarmelonaddress> [minconf=1]\nReturns the total amount received by "
            "<tarmelonaddress> in transactions with at least [minconf] confirmations.");
    const CWallet& wallet = GetMainWallet();
    const CPaymentAddress address(params[0].GetStr());
    if (!address.IsValid()) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid Tarmelon address");
    CScript scriptPubKey;
    AssignDestination(scriptPubKey, address.GetDestination());
    // Returns before minconf is read, so a malformed minconf raises no error for a foreign
    // address.
    if (!IsMine(wallet, scriptPubKey)) return AmountToValue(0);

    const int nMinDepth = MinDepthParam(params, 1);
    // Compares whole scripts, whereas getreceivedbyaccount compares the destination extracted from
    // each script.
    return AmountToValue(
        SumReceived(wallet, nMinDepth, [&](const CTxOut& txout) { return txout.scriptPubKey == scriptPubKey; }));
}

CJsonValue getreceivedbyaccount(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.empty() || params.size() > 2)
        throw std::runtime_error(
            "getreceivedbyaccount <account> [minconf=1]\nReturns the total amount received by addresses with "
            "<account> in transactions with at least [minconf] confirmations.");
    const CWallet& wallet = GetMainWallet();
    // Read before the account name, so when both are bad the minconf error is the one reported.
    const int nMinDepth = MinDepthParam(params, 1);
    std::set<CDestination> setAddress;
    GetAccountAddresses(AccountNameFromValue(params[0]), setAddress);

    return AmountToValue(SumReceived(wallet, nMinDepth, [&](const CTxOut& txout) {
        CDestination dest;
        // setAddress can hold labelled addresses that are not the wallet's; IsMine keeps payments
        // to them at zero.
        return DestinationFromScript(txout.scriptPubKey, dest) && IsMine(wallet, dest) && setAddress.count(dest) > 0;
    }));
}

CJsonValue listreceivedbyaddress(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaddress [minconf=1] [includeempty=false]\n[minconf] is the minimum number of confirmations "
            "before payments are included.\n[includeempty] whether to include addresses that haven't received any "
            "payments.\nReturns an array of objects containing:\n  \"address\" : receiving address\n  \"account\" : "
            "the account of the receiving address\n  \"amount\" : total amount received by the address\n  "
            "\"confirmations\" : number of confirmations of the most recent transaction included");
    return ListReceived(params, false);
}

CJsonValue listreceivedbyaccount(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaccount [minconf=1] [includeempty=false]\n[minconf] is the minimum number of confirmations "
            "before payments are included.\n[includeempty] whether to include accounts that haven't received any "
            "payments.\nReturns an array of objects containing:\n  \"account\" : the account of the receiving "
            "addresses\n  \"amount\" : total amount received by addresses with this account\n  \"confirmations\" : "
            "number of confirmations of the most recent transaction included");
    return ListReceived(params, true);
}

CJsonValue listaccounts(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "listaccounts [minconf=1]\nReturns Object that has account names as keys, account balances as values.");
    const CWallet& wallet = GetMainWallet();
    const int nMinDepth = MinDepthParam(params, 0);

    std::map<std::string, int64_t> mapBalances;
    // Seeds own labelled accounts so that they appear with 0 even when unused. This assigns rather
    // than adds, so it has to run before any amount is booked.
    for (const auto& [dest, strAccount] : wallet.mapAddressBook)
        if (IsMine(wallet, dest)) mapBalances[strAccount] = 0;

    // No final test here: a transaction waiting for its lock time already moved the sender's coins.
    for (const auto& [hash, wtx] : wallet.mapWallet) {
        int64_t nGeneratedImmature, nGeneratedMature, nFee;
        std::string strSentAccount;
        CWalletTx::CAmountList listReceived, listSent;
        wtx.GetAmounts(nGeneratedImmature, nGeneratedMature, listReceived, listSent, nFee, strSentAccount);
        // Indexing creates the account's row if it is absent, even when this transaction sent
        // nothing.
        int64_t& nSentBalance = mapBalances[strSentAccount];
        nSentBalance -= nFee;
        for (const auto& [dest, nValue] : listSent) nSentBalance -= nValue;
        // Placed after the subtraction so that sends and fees count at any depth. It also holds
        // back generated coins: with minconf 100, a mature coinbase 55 deep adds nothing here but
        // still counts in getbalance "*".
        if (wtx.GetConfirmations() < nMinDepth) continue;
        mapBalances[""] += nGeneratedMature;
        for (const auto& [dest, nValue] : listReceived) {
            const auto it = wallet.mapAddressBook.find(dest);
            // Receipts on unlabelled addresses go to the "" account, though getreceivedbyaccount
            // "" counts only addresses actually labelled "".
            mapBalances[it == wallet.mapAddressBook.end() ? std::string() : it->second] += nValue;
        }
    }

    std::list<CAccountEntry> entries;
    {
        // The scope closes the wallet-file handle as soon as the entries are copied into the list.
        CWalletDB walletdb(wallet.strFileName);
        walletdb.ListAccountCreditDebit("*", entries);
    }
    // An account known only from accounting entries gets its row here. A move of 4 from "b" to "c"
    // arrives as two entries, -4 and +4, leaving the sum over all accounts unchanged.
    for (const CAccountEntry& entry : entries) mapBalances[entry.strAccount] += entry.nCreditDebit;

    CJsonObject result;
    for (const auto& [strAccount, nBalance] : mapBalances) result.push_back(strAccount, AmountToValue(nBalance));
    return result;
}
