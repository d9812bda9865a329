// Sending and fee commands: sendtoaddress, sendfrom, sendmany, move, settxfee and setmininput.
// Every check comes before the wallet is asked to pay, so a refused call spends nothing.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/reservekey.h"
#include "core/clock.h"
#include "keys/base58.h"
#include "keys/standard.h"
#include "rpc/jsonrpc.h"
#include "rpc/rpcbalance.h"
#include "rpc/rpchandlers.h"
#include "rpc/rpchelpers.h"
#include "wallet/account.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// The destination of an address parameter; MakeRPCError(RPCERR_ADDRESS_OR_KEY, strError) when
// the text is not a valid address of the network in use.
CDestination DestinationFromText(const std::string& strAddress, const std::string& strError) {
    const CPaymentAddress address(strAddress);
    if (!address.IsValid()) throw MakeRPCError(RPCERR_ADDRESS_OR_KEY, strError);
    return address.GetDestination();
}

// Stores parameter n under strKey of wtx when it is given, not null and not empty.
void StoreTextParam(const CJsonArray& params, size_t n, const char* pszKey, CWalletTx& wtx) {
    if (params.size() <= n || params[n].IsNull()) return;
    const std::string& strValue = params[n].GetStr();
    if (!strValue.empty()) wtx.mapFields[pszKey] = strValue;
}

// settxfee and setmininput: 0 stands for itself, anything else must be an amount.
int64_t AmountOrZeroFromValue(const CJsonValue& value) {
    return value.GetReal() == 0.0 ? 0 : ValueToAmount(value);
}

// Pays wtx's comments along with nAmount to dest from the whole wallet; the wallet's error
// text as MakeRPCError(RPCERR_WALLET, ...).
std::string PayDestination(const CDestination& dest, int64_t nAmount, CWalletTx& wtx) {
    const std::string strError = GetMainWallet().SendToDestination(dest, nAmount, wtx);
    if (!strError.empty()) throw MakeRPCError(RPCERR_WALLET, strError);
    return wtx.GetId().ToHex();
}

}  // namespace

CJsonValue sendtoaddress(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error(
            "sendtoaddress <tarmelonaddress> <amount> [comment] [comment-to]\n<amount> is a real and is rounded to the "
            "nearest 0.00000001" +
            PassphraseHelpNote());
    const CDestination dest = DestinationFromText(params[0].GetStr(), "Invalid Tarmelon address");
    const int64_t nAmount = ValueToAmount(params[1]);
    CWalletTx wtx;
    StoreTextParam(params, 2, "comment", wtx);
    StoreTextParam(params, 3, "to", wtx);
    RequireUnlockedWallet();
    return PayDestination(dest, nAmount, wtx);
}

CJsonValue sendfrom(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() < 3 || params.size() > 6)
        throw std::runtime_error(
            "sendfrom <fromaccount> <totarmelonaddress> <amount> [minconf=1] [comment] [comment-to]\n<amount> is a real "
            "and is rounded to the nearest 0.00000001" +
            PassphraseHelpNote());
    const std::string strAccount = AccountNameFromValue(params[0]);
    const CDestination dest = DestinationFromText(params[1].GetStr(), "Invalid Tarmelon address");
    const int64_t nAmount = ValueToAmount(params[2]);
    const int nMinDepth = params.size() > 3 ? params[3].GetInt() : 1;
    CWalletTx wtx;
    wtx.strFromAccount = strAccount;
    StoreTextParam(params, 4, "comment", wtx);
    StoreTextParam(params, 5, "to", wtx);
    RequireUnlockedWallet();
    if (nAmount > GetAccountBalance(strAccount, nMinDepth))
        throw MakeRPCError(RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds");
    return PayDestination(dest, nAmount, wtx);
}

CJsonValue sendmany(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error(
            "sendmany <fromaccount> {address:amount,...} [minconf=1] [comment]\namounts are double-precision floating "
            "point numbers" +
            PassphraseHelpNote());
    const std::string strAccount = AccountNameFromValue(params[0]);
    const CJsonObject payments = params[1].GetObj();
    const int nMinDepth = params.size() > 2 ? params[2].GetInt() : 1;
    CWalletTx wtx;
    wtx.strFromAccount = strAccount;
    StoreTextParam(params, 3, "comment", wtx);

    const std::vector<std::pair<CScript, int64_t>> vecPayments =
        PaymentsFromObject(payments, "Invalid Tarmelon address:");
    // A total past the 64-bit range is more than any account holds; it stays at the largest value
    // rather than wrapping round to a small one.
    int64_t nTotal = 0;
    for (const auto& [scriptPubKey, nAmount] : vecPayments)
        if (__builtin_add_overflow(nTotal, nAmount, &nTotal)) nTotal = std::numeric_limits<int64_t>::max();

    RequireUnlockedWallet();
    if (nTotal > GetAccountBalance(strAccount, nMinDepth))
        throw MakeRPCError(RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds");

    CWallet& wallet = GetMainWallet();
    // Kept by a commitment, else back into the pool when the command ends.
    CReserveKey keyChange(&wallet);
    int64_t nFeeRequired = 0;
    if (!wallet.CreateTransaction(vecPayments, wtx, keyChange, nFeeRequired)) {
        if (nTotal + nFeeRequired > wallet.GetBalance())
            throw MakeRPCError(RPCERR_INSUFFICIENT_FUNDS, "Insufficient funds");
        throw MakeRPCError(RPCERR_WALLET, "Transaction creation failed");
    }
    if (!wallet.CommitTransaction(wtx, keyChange)) throw MakeRPCError(RPCERR_WALLET, "Transaction commit failed");
    return wtx.GetId().ToHex();
}

CJsonValue move(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() < 3 || params.size() > 5)
        throw std::runtime_error(
            "move <fromaccount> <toaccount> <amount> [minconf=1] [comment]\nMove from one account in your wallet to "
            "another.");
    const std::string strFrom = AccountNameFromValue(params[0]);
    const std::string strTo = AccountNameFromValue(params[1]);
    const int64_t nAmount = ValueToAmount(params[2]);
    // Read for its type only: a move checks no balance, so an account may go below zero.
    if (params.size() > 3) static_cast<void>(params[3].GetInt());
    const std::string strComment = params.size() > 4 ? params[4].GetStr() : std::string();

    // Both entries or neither: closing the handle aborts a transaction not committed.
    CWalletDB walletdb(GetMainWallet().strFileName);
    if (!walletdb.TxnBegin()) throw MakeRPCError(RPCERR_DATABASE, "database error");
    const int64_t nNow = GetNetworkTime();
    CAccountEntry debit;
    debit.strAccount = strFrom;
    debit.nCreditDebit = -nAmount;
    debit.nTime = nNow;
    debit.strOtherAccount = strTo;
    debit.strComment = strComment;
    CAccountEntry credit = debit;
    credit.strAccount = strTo;
    credit.nCreditDebit = nAmount;
    credit.strOtherAccount = strFrom;
    if (!walletdb.WriteAccountEntry(debit) || !walletdb.WriteAccountEntry(credit)) {
        walletdb.TxnAbort();
        throw MakeRPCError(RPCERR_DATABASE, "database error");
    }
    if (!walletdb.TxnCommit()) throw MakeRPCError(RPCERR_DATABASE, "database error");
    return true;
}

CJsonValue settxfee(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error("settxfee <amount>\n<amount> is a real and is rounded to the nearest 0.00000001");
    nPayTxFee = AmountOrZeroFromValue(params[0]);
    return true;
}

CJsonValue setmininput(const CJsonArray& params, bool fHelp) {
    if (fHelp || params.size() != 1)
        throw std::runtime_error("setmininput <amount>\n<amount> is a real and is rounded to the nearest 0.00000001");
    nMinInput = AmountOrZeroFromValue(params[0]);
    return true;
}
