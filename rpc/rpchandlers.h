#pragma once
// The command handlers of the RPC server, one per row of the command table, each named after its
// command. Every one is an RPCHandler (rpc/jsonrpc.h) and follows its help protocol; the
// dispatcher runs it with cs_main and then the main wallet's cs_wallet held.
//
// help and stop are the server's own (rpc/rpctable.cpp); stop starts the shutdown through
// RequestShutdown (core/shutdownhook.h) and fails with "Error: the shutdown could not be
// started" when the shutdown thread could not be created. The others live with their commands.

#include "rpc/json.h"

CJsonValue help(const CJsonArray& params, bool fHelp);
CJsonValue stop(const CJsonArray& params, bool fHelp);
CJsonValue getblockcount(const CJsonArray& params, bool fHelp);
CJsonValue getconnectioncount(const CJsonArray& params, bool fHelp);
CJsonValue getpeerinfo(const CJsonArray& params, bool fHelp);
CJsonValue getdifficulty(const CJsonArray& params, bool fHelp);
CJsonValue getnetworkhashps(const CJsonArray& params, bool fHelp);
CJsonValue getgenerate(const CJsonArray& params, bool fHelp);
CJsonValue setgenerate(const CJsonArray& params, bool fHelp);
CJsonValue gethashespersec(const CJsonArray& params, bool fHelp);
CJsonValue getinfo(const CJsonArray& params, bool fHelp);
CJsonValue getmininginfo(const CJsonArray& params, bool fHelp);
CJsonValue getnewaddress(const CJsonArray& params, bool fHelp);
CJsonValue getaccountaddress(const CJsonArray& params, bool fHelp);
CJsonValue setaccount(const CJsonArray& params, bool fHelp);
CJsonValue getaccount(const CJsonArray& params, bool fHelp);
CJsonValue getaddressesbyaccount(const CJsonArray& params, bool fHelp);
CJsonValue sendtoaddress(const CJsonArray& params, bool fHelp);
CJsonValue getreceivedbyaddress(const CJsonArray& params, bool fHelp);
CJsonValue getreceivedbyaccount(const CJsonArray& params, bool fHelp);
CJsonValue listreceivedbyaddress(const CJsonArray& params, bool fHelp);
CJsonValue listreceivedbyaccount(const CJsonArray& params, bool fHelp);
CJsonValue backupwallet(const CJsonArray& params, bool fHelp);
CJsonValue keypoolrefill(const CJsonArray& params, bool fHelp);
CJsonValue walletpassphrase(const CJsonArray& params, bool fHelp);
CJsonValue walletpassphrasechange(const CJsonArray& params, bool fHelp);
CJsonValue walletlock(const CJsonArray& params, bool fHelp);
CJsonValue encryptwallet(const CJsonArray& params, bool fHelp);
CJsonValue validateaddress(const CJsonArray& params, bool fHelp);
CJsonValue getbalance(const CJsonArray& params, bool fHelp);
CJsonValue move(const CJsonArray& params, bool fHelp);
CJsonValue sendfrom(const CJsonArray& params, bool fHelp);
CJsonValue sendmany(const CJsonArray& params, bool fHelp);
CJsonValue addmultisigaddress(const CJsonArray& params, bool fHelp);
CJsonValue getrawmempool(const CJsonArray& params, bool fHelp);
CJsonValue getblock(const CJsonArray& params, bool fHelp);
CJsonValue getblockhash(const CJsonArray& params, bool fHelp);
CJsonValue gettransaction(const CJsonArray& params, bool fHelp);
CJsonValue listtransactions(const CJsonArray& params, bool fHelp);
CJsonValue signmessage(const CJsonArray& params, bool fHelp);
CJsonValue verifymessage(const CJsonArray& params, bool fHelp);
CJsonValue getwork(const CJsonArray& params, bool fHelp);
CJsonValue getworkex(const CJsonArray& params, bool fHelp);
CJsonValue listaccounts(const CJsonArray& params, bool fHelp);
CJsonValue settxfee(const CJsonArray& params, bool fHelp);
CJsonValue setmininput(const CJsonArray& params, bool fHelp);
CJsonValue getblocktemplate(const CJsonArray& params, bool fHelp);
CJsonValue listsinceblock(const CJsonArray& params, bool fHelp);
CJsonValue dumpprivkey(const CJsonArray& params, bool fHelp);
CJsonValue importprivkey(const CJsonArray& params, bool fHelp);
CJsonValue listunspent(const CJsonArray& params, bool fHelp);
CJsonValue getrawtransaction(const CJsonArray& params, bool fHelp);
CJsonValue createrawtransaction(const CJsonArray& params, bool fHelp);
CJsonValue decoderawtransaction(const CJsonArray& params, bool fHelp);
CJsonValue signrawtransaction(const CJsonArray& params, bool fHelp);
CJsonValue sendrawtransaction(const CJsonArray& params, bool fHelp);
