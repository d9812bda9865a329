#pragma once
// The handlers of the peer messages that ProcessMessage (net/messages) dispatches by command
// name: the handshake, addresses, keep-alive and order requests, and inventory, data, blocks,
// transactions and alerts.
//
// Every handler is called by ProcessMessage only, with cs_main held, after the common prologue
// and the "version" gate, with the peer, the command and a stream holding exactly the payload;
// exceptions propagate to ProcessMessages. The result is ProcessMessage's: true when the message
// was handled or ignored, false when it was refused (a refusal is logged by the caller and never
// closes the connection by itself). A handler that returns early where ProcessMessage's tail
// must not run for an outbound peer (the self-connection "version", an "addr" from a peer too old
// for addresses, a loop cut short by shutdown) sets fSkipTail; a refusal skips the tail anyway.

#include <string>

class CDataStream;
class CPeer;

bool ProcessVersionMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessVerackMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessAddrMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessInvMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessGetDataMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessGetBlocksMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessGetHeadersMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessTxMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessBlockMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessGetAddrMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessCheckOrderMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessReplyMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessPingMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
bool ProcessAlertMessage(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fSkipTail);
