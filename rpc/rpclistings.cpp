// The wallet's listings: listtransactions, listsinceblock and gettransaction, and the list entries
// they share.

#include "rpc/rpclistings.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <stdexcept>
#include <vector>

#include "chain/blockindex.h"
#include "keys/base58.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/account.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// Called last for an entry, so the transaction's fields follow the entry's own in the long form.
void AddLongFields(const CWalletTx& wtx, bool fLong, CJsonObject& entry) {
    if (fLong) WalletTxFieldsToJSON(wtx, entry);
}

}  // namespace

void WalletTxFieldsToJSON(const CWalletTx& wtx, CJsonObject& entry) {
    // Read once, so the reported count and the decision to add the block fields agree. At 0 there
    // is no block on the best chain to name, and both fields are left out rather than sent empty.
    const int nConfirmations = wtx.GetConfirmations();
    entry.push_back("confirmations", nConfirmations);
    if (nConfirmations != 0) {
        entry.push_back("blockhash", wtx.hashContainingBlock.ToHex());
        entry.push_back("blockindex", wtx.nPosInBlock);
    }
    entry.push_back("txid", wtx.GetId().ToHex());
    entry.push_back("time", wtx.GetReceivedTime());
    for (const auto& [strKey, strValue] : wtx.mapFields) entry.push_back(strKey, strValue);
}

// GetAmounts splits the transaction once, and three independent steps then append generated, sent
// and received entries, so one transaction can yield several entries or none. The minimum depth
// restrains the received ones alone.
void TransactionEntriesToJSON(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong,
                              CJsonArray& entries) {
    int64_t nGeneratedImmature = 0, nGeneratedMature = 0, nFee = 0;
    std::string strSentAccount;
    CWalletTx::CAmountList listReceived, listSent;
    wtx.GetAmounts(nGeneratedImmature, nGeneratedMature, listReceived, listSent, nFee, strSentAccount);
    const bool fAllAccounts = strAccount == "*";

    // Generated coins belong to the default account.
    if (nGeneratedMature + nGeneratedImmature != 0 && (fAllAccounts || strAccount.empty())) {
        CJsonObject entry;
        entry.push_back("account", std::string());
        // An immature amount decides the category first. A coinbase at depth 0 is an orphan, at 1
        // to 49 immature, and from 50 it arrives here as a mature amount and is listed as
        // "generate".
        if (nGeneratedImmature != 0) {
            entry.push_back("category", wtx.GetConfirmations() == 0 ? "orphan" : "immature");
            entry.push_back("amount", AmountToValue(nGeneratedImmature));
        } else {
            entry.push_back("category", "generate");
            entry.push_back("amount", AmountToValue(nGeneratedMature));
        }
        AddLongFields(wtx, fLong, entry);
        entries.push_back(std::move(entry));
    }

    if (fAllAccounts || strAccount == strSentAccount) {
        // The fee belongs to the transaction, not to an output. A payment with four sent outputs
        // and a fee of 3.25 shows -3.25 four times, so adding up the fees of entries overstates
        // the cost.
        for (const auto& [dest, nValue] : listSent) {
            CJsonObject entry;
            entry.push_back("account", strSentAccount);
            entry.push_back("address", CPaymentAddress(dest).ToString());
            entry.push_back("category", "send");
            entry.push_back("amount", AmountToValue(-nValue));
            entry.push_back("fee", AmountToValue(-nFee));
            AddLongFields(wtx, fLong, entry);
            entries.push_back(std::move(entry));
        }
    }

    // The handlers here pass a depth of 0, which lets unconfirmed receipts through.
    if (!listReceived.empty() && wtx.GetConfirmations() >= nMinDepth) {
        const std::map<CDestination, std::string>& mapAddressBook = wtx.pwallet->mapAddressBook;
        for (const auto& [dest, nValue] : listReceived) {
            // An address missing from the book falls under the empty account, so the filter ""
            // selects unlabelled receipts too.
            const auto it = mapAddressBook.find(dest);
            const std::string strLabel = it == mapAddressBook.end() ? std::string() : it->second;
            if (!fAllAccounts && strLabel != strAccount) continue;
            CJsonObject entry;
            entry.push_back("account", strLabel);
            entry.push_back("address", CPaymentAddress(dest).ToString());
            entry.push_back("category", "receive");
            entry.push_back("amount", AmountToValue(nValue));
            AddLongFields(wtx, fLong, entry);
            entries.push_back(std::move(entry));
        }
    }
}

// The amount keeps its stored sign: moving 0.5 from "a" to "b" gives -0.5 under "a" and 0.5 under
// "b".
void AccountEntryToJSON(const CAccountEntry& acentry, const std::string& strAccount, CJsonArray& entries) {
    if (strAccount != "*" && strAccount != acentry.strAccount) return;
    CJsonObject entry;
    entry.push_back("account", acentry.strAccount);
    entry.push_back("category", "move");
    entry.push_back("time", acentry.nTime);
    entry.push_back("amount", AmountToValue(acentry.nCreditDebit));
    entry.push_back("otheraccount", acentry.strOtherAccount);
    entry.push_back("comment", acentry.strComment);
    entries.push_back(std::move(entry));
}

// Merges wallet transactions and accounting entries by time, converts them from the newest
// backwards until the window is filled, then cuts the window out and turns it oldest first.
CJsonValue listtransactions(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() > 3)
        throw std::runtime_error(
            "listtransactions [account] [count=10] [from=0]\nReturns up to [count] most recent transactions skipping "
            "the first [from] transactions for account [account].");
    const std::string strAccount = params.size() > 0 ? params[0].GetStr() : std::string("*");
    const int nCount = params.size() > 1 ? params[1].GetInt() : 10;
    const int nFrom = params.size() > 2 ? params[2].GetInt() : 0;
    // Both checks must precede the casts to size_t below, where -1 would turn into a huge count.
    if (nCount < 0) throw MakeRPCError(RPCERR_PARAMETER, "Negative count");
    if (nFrom < 0) throw MakeRPCError(RPCERR_PARAMETER, "Negative from");

    CWallet& wallet = GetMainWallet();
    // The sorted items point into this list and into the wallet's map, so neither may change until
    // the conversion is done.
    std::list<CAccountEntry> listEntries;
    CWalletDB(wallet.strFileName).ListAccountCreditDebit(strAccount, listEntries);

    // Transactions first, then accounting entries; the stable sort keeps that order among equal
    // times, and the walk from the end takes the last inserted of them first.
    struct CTimedItem {
        // Exactly one of the two pointers is set, and the conversion loop picks the function by
        // testing pwtx.
        int64_t nTime;
        const CWalletTx* pwtx;
        const CAccountEntry* pacentry;
    };
    std::vector<CTimedItem> vItems;
    vItems.reserve(wallet.mapWallet.size() + listEntries.size());
    for (const auto& [hash, wtx] : wallet.mapWallet) vItems.push_back({wtx.GetReceivedTime(), &wtx, nullptr});
    for (const CAccountEntry& acentry : listEntries) vItems.push_back({acentry.nTime, nullptr, &acentry});
    std::stable_sort(vItems.begin(), vItems.end(),
                     [](const CTimedItem& a, const CTimedItem& b) { return a.nTime < b.nTime; });

    // Newest first; only as many as the window can reach are converted.
    const size_t nWanted = static_cast<size_t>(nCount) + static_cast<size_t>(nFrom);
    CJsonArray entries;
    for (auto it = vItems.rbegin(); it != vItems.rend(); ++it) {
        if (it->pwtx)
            TransactionEntriesToJSON(*it->pwtx, strAccount, 0, true, entries);
        else
            AccountEntryToJSON(*it->pacentry, strAccount, entries);
        // Tested after a conversion, because an item may add no entry or several. The array can
        // therefore overshoot, even for a count of 0, and the slice below trims it.
        if (entries.size() >= nWanted) break;
    }

    // Both ends are clamped to what exists. With 30 entries in total, count 3 and from 2, the
    // slice is [2, 5) from the newest, which is [25, 28) in oldest-first order. A start past the
    // end gives an empty result.
    const size_t nStart = std::min(static_cast<size_t>(nFrom), entries.size());
    const size_t nEnd = std::min(nStart + static_cast<size_t>(nCount), entries.size());
    CJsonArray result(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(nStart)),
                      std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(nEnd)));
    // This also reverses the entries within one transaction, so its receipts come before its
    // sends, unlike in gettransaction.
    std::reverse(result.begin(), result.end());
    return result;
}

// Selects by depth rather than by walking blocks, so unconfirmed transactions stay in. The entries
// follow the order of the wallet's map, not time.
CJsonValue listsinceblock(const CJsonArray& params, bool fHelp) {
    if (fHelp)
        throw std::runtime_error(
            "listsinceblock [blockhash] [target-confirmations]\nGet all transactions in blocks since block "
            "[blockhash], or all transactions if omitted");
    const CBlockIndexEntry* pindexSince = nullptr;
    if (!params.empty()) {
        // A block off the best chain stands for its most recent ancestor on it, as a locator
        // finds it; an unknown block for the genesis block.
        CChainLocator locator;
        const auto it = mapBlockIndex.find(uint256::FromHex(params[0].GetStr()));
        if (it != mapBlockIndex.end()) locator.SetFromEntry(it->second);
        pindexSince = locator.FindEntry();
    }
    int nTarget = 1;
    if (params.size() > 1) {
        nTarget = params[1].GetInt();
        if (nTarget < 1) throw MakeRPCError(RPCERR_PARAMETER, "Invalid parameter");
    }
    // The depth of the given block itself. With the tip at 5 and the block at 1 this is 5: a
    // transaction in block 1 has 5 confirmations and is left out, one in block 3 has 3 and is
    // listed. A block on the best chain gives at least 1, so -1 is free to mean no limit.
    const int nDepth = pindexSince ? nBestHeight + 1 - pindexSince->nChainHeight : -1;

    CJsonArray transactions;
    for (const auto& [hash, wtx] : GetMainWallet().mapWallet)
        if (nDepth == -1 || wtx.GetConfirmations() < nDepth) TransactionEntriesToJSON(wtx, "*", 0, true, transactions);

    uint256 hashLast = hashBestChain;
    if (nTarget != 1) {
        const CBlockIndexEntry* pindex = pindexTip;
        if (pindex) {
            // The height of the block that has nTarget confirmations. With the tip at 5, target 2
            // gives 4 and target 6 gives 0, the genesis block; target 7 gives -1, so the walk runs
            // off the chain and ends at null.
            const int64_t nTargetHeight = int64_t{pindex->nChainHeight} + 1 - nTarget;
            while (pindex && pindex->nChainHeight > nTargetHeight) pindex = pindex->pprev;
        }
        // Null, from too large a target or an empty chain, is reported as the zero hash.
        hashLast = pindex ? pindex->GetBlockHash() : uint256();
    }

    CJsonObject result;
    result.push_back("transactions", std::move(transactions));
    result.push_back("lastblock", hashLast.ToHex());
    return result;
}

CJsonValue gettransaction(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error("gettransaction <txid>\nGet detailed information about in-wallet transaction <txid>");
    const uint256 hash = uint256::FromHex(params[0].GetStr());
    const CWallet& wallet = GetMainWallet();
    const auto it = wallet.mapWallet.find(hash);
    if (it == wallet.mapWallet.end()) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    const CWalletTx& wtx = it->second;

    // For 10 coins spent, 4 sent away and 5.5 returned as change, credit is 5.5 and debit 10. The
    // outputs total 9.5, so the fee is -0.5 and the amount 5.5 - 10 + 0.5 = -4: what went to
    // others, without the fee.
    const int64_t nCredit = wtx.GetCachedCredit();
    const int64_t nDebit = wtx.GetCachedDebit();
    // 0 or negative: what a payment of the wallet's spent beyond its outputs.
    const int64_t nFee = nDebit > 0 ? wtx.GetValueOut() - nDebit : 0;

    CJsonObject result;
    result.push_back("amount", AmountToValue(nCredit - nDebit - nFee));
    if (nDebit > 0) result.push_back("fee", AmountToValue(nFee));
    WalletTxFieldsToJSON(wtx, result);
    CJsonArray details;
    // Short form, because the transaction's fields already stand in the result itself.
    TransactionEntriesToJSON(wtx, "*", 0, false, details);
    result.push_back("details", std::move(details));
    return result;
}
