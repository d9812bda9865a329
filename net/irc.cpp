/*
 * Finds peer addresses through an IRC channel: each node joins under a nick that encodes its IPv4
 * address and port, and decodes the nicks of the others. ThreadIRCSeedBody connects and reconnects
 * with growing waits and hands each socket to RunIRCSession, which registers, joins and feeds
 * addrman until the connection ends. Reading is layered: ReadSocketLine collects bytes,
 * IRCReadLine answers pings, and IRCReadUntil and IRCReadCodeLine look for a certain reply. The
 * waits check fShuttingDown so that the thread can end soon.
 */
#include "net/irc.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "core/datadir.h"
#include "core/encoding.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/random.h"
#include "core/threads.h"
#include "keys/base58.h"
#include "net/addrman.h"
#include "net/localaddr.h"
#include "net/netbase.h"
#include "net/p2pprotocol.h"
#include "net/seeds.h"
#include "platform/thread.h"

namespace {

constexpr size_t nMaxLineLength = 9000;
// Short steps let a waiting read notice a shutdown within about 50 ms.
constexpr int64_t nWaitStepMillis = 50;
// Seconds, and grown before the first use: GrowIRCWait makes 71 of 10, then 138.
constexpr int64_t nInitialWait = 10;
constexpr int64_t nLongStaySeconds = 1200;

// Stands in for an IPv4 peer when choosing the own address for the nick, so that an IPv4 own
// address wins; only its network counts.
constexpr unsigned char pchSomeIPv4Peer[4] = {203, 0, 113, 1};

// Guards addrServerForTests, which a test may set while the IRC thread reads it.
std::mutex csServerForTests;
CService addrServerForTests;

// The address set for tests wins, then the named host, and the fixed fallback serves when the name
// gives no valid address.
CService ChooseIRCServer() {
    {
        std::lock_guard<std::mutex> lock(csServerForTests);
        if (addrServerForTests.IsValid()) return addrServerForTests;
    }
    CService addr(pszIRCServerHost, nIRCServerPort, fNameLookup);
    if (addr.IsValid()) return addr;
    return CService(pszIRCServerFallback, nIRCServerPort);
}

std::vector<std::string> SplitWords(const std::string& str) {
    std::vector<std::string> vWords;
    SplitString(str, ' ', vWords);
    return vWords;
}

// Empty when the own address chosen for this server is not IPv4, as the nick has no room for
// another kind.
std::string NickForServer(const CService& addrServer) {
    return EncodeIRCNick(GetLocalPeerAddress(&addrServer));
}

}  // namespace

// Returns true with a line without its ending. A line ends at '\r'; the '\n' after it is skipped
// as the first byte of the next read, so it does not produce an empty line.
bool ReadSocketLine(platform::SOCKET hSocket, std::string& strLine, int64_t nTimeoutSeconds) {
    strLine.clear();
    const int64_t nDeadline = GetUnixTime() + nTimeoutSeconds;
    while (true) {
        if (fShuttingDown) return false;
        const platform::SocketWait wait = platform::WaitForSocket(hSocket, false, nWaitStepMillis);
        if (wait == platform::SocketWait::Timeout) {
            if (GetUnixTime() >= nDeadline) {
                DebugPrintf("recv timed out\n");
                return false;
            }
            continue;
        }
        char c;
        // A failed wait is treated like a failed read, so both go through the error handling
        // below.
        long nBytes = wait == platform::SocketWait::Ready ? platform::RecvSocket(hSocket, &c, 1) : -1;
        if (nBytes > 0) {
            if (c == '\n') continue;
            if (c == '\r') return true;
            strLine += c;
            // A longer line is handed out in pieces of this size; the rest comes as the next line.
            if (strLine.size() >= nMaxLineLength) return true;
            continue;
        }
        if (fShuttingDown) return false;
        const int nError = nBytes < 0 ? platform::GetLastSocketError() : 0;
        if (nBytes < 0 && platform::IsTransientSocketError(nError)) {
            platform::SleepMillis(10);
            continue;
        }
        // Text received before the connection ended is still delivered; the next call then finds
        // nothing and returns false.
        if (!strLine.empty()) return true;
        if (nBytes == 0)
            DebugPrintf("socket closed\n");
        else
            DebugPrintf("recv failed: %d\n", nError);
        return false;
    }
}

// Adds no line ending: the caller must supply the '\r'. The timeout constant is in seconds and is
// passed on in milliseconds.
bool IRCSend(platform::SOCKET hSocket, const std::string& strLine) {
    if (strLine.rfind("PONG", 0) != 0) DebugPrintf("IRC SENDING: %s\n", strLine.c_str());
    return platform::SendAll(hSocket, strLine.data(), strLine.size(), nIRCLineTimeoutSeconds * 1000);
}

bool IRCReadLine(platform::SOCKET hSocket, std::string& strLine) {
    while (true) {
        if (!ReadSocketLine(hSocket, strLine, nIRCLineTimeoutSeconds)) return false;
        if (fShuttingDown) return false;
        const std::vector<std::string> vWords = SplitWords(strLine);
        if (vWords.empty() || vWords[0] != "PING") return true;
        // Turns "PING x" into "PONG x" in place. The '\r' is put back because ReadSocketLine
        // removed it. Callers never see a ping.
        strLine[1] = 'O';
        strLine += '\r';
        IRCSend(hSocket, strLine);
    }
}

int IRCReadUntil(platform::SOCKET hSocket, const char* psz1, const char* psz2, const char* psz3,
                 const char* psz4) {
    // The result is the 1-based place of the first match in this order, and 0 when reading fails.
    // Null entries are skipped, so fewer texts may be given.
    const char* const vpsz[4] = {psz1, psz2, psz3, psz4};
    std::string strLine;
    strLine.reserve(10000);
    while (true) {
        if (!IRCReadLine(hSocket, strLine)) return 0;
        DebugPrintf("IRC %s\n", strLine.c_str());
        for (int i = 0; i < 4; i++)
            if (vpsz[i] && strLine.find(vpsz[i]) != std::string::npos) return i + 1;
    }
}

bool IRCReadCodeLine(platform::SOCKET hSocket, const std::string& strCode, std::string& strLine) {
    strLine.clear();
    while (true) {
        if (!IRCReadLine(hSocket, strLine)) return false;
        // The reply code is the second word, after the server's name, as in ":server 302 nick
        // ...".
        const std::vector<std::string> vWords = SplitWords(strLine);
        if (vWords.size() >= 2 && vWords[1] == strCode) {
            DebugPrintf("IRC %s\n", strLine.c_str());
            return true;
        }
    }
}

bool IRCWait(int64_t nSeconds) {
    if (fShuttingDown) return false;
    DebugPrintf("IRC waiting %d seconds to reconnect\n", static_cast<int>(nSeconds));
    const int64_t nStart = GetUnixTime();
    // Each second is measured from nStart, so small delays in waking do not add up over a long
    // wait.
    for (int64_t i = 1; i <= nSeconds; i++)
        if (fShuttingDown || !SleepUntil(nStart + i)) return false;
    return true;
}

int64_t GrowIRCWait(int64_t& nWait) {
    nWait = nWait * 11 / 10 + 60;
    return nWait;
}

// The four address bytes are stored first octet first, then the port with its high byte first:
// 33112 becomes 0x81, 0x58. DecodeIRCNick reads the same six bytes back.
std::string EncodeIRCNick(const CService& addr) {
    if (!addr.IsIPv4()) return "";
    const unsigned short nPort = addr.GetPort();
    const unsigned char vch[6] = {
        static_cast<unsigned char>(addr.GetByte(3)), static_cast<unsigned char>(addr.GetByte(2)),
        static_cast<unsigned char>(addr.GetByte(1)), static_cast<unsigned char>(addr.GetByte(0)),
        static_cast<unsigned char>(nPort >> 8),      static_cast<unsigned char>(nPort & 0xff)};
    return "u" + EncodeBase58WithCheck(vch);
}

// Drops the first character without looking at it; the caller has to check for 'u'. addr is set
// only on success.
bool DecodeIRCNick(const std::string& strNick, CService& addr) {
    std::vector<unsigned char> vch;
    if (strNick.empty() || !DecodeBase58WithCheck(std::string_view(strNick).substr(1), vch)) return false;
    if (vch.size() != 6) return false;
    struct in_addr ipv4;
    std::memcpy(&ipv4, vch.data(), 4);
    addr = CService(ipv4, static_cast<unsigned short>((vch[4] << 8) | vch[5]));
    return true;
}

bool GetIPFromIRC(platform::SOCKET hSocket, const std::string& strMyNick, CNetAddr& ipRet) {
    IRCSend(hSocket, FormatString("USERHOST %s\r", strMyNick.c_str()));
    std::string strLine;
    if (!IRCReadCodeLine(hSocket, "302", strLine)) return false;
    const std::vector<std::string> vWords = SplitWords(strLine);
    if (vWords.size() < 4) return false;
    // The reply's fourth word has the form nick=+user@host; the host follows the last '@'. ipRet
    // is left alone unless a valid address results.
    const size_t nAt = vWords[3].rfind('@');
    if (nAt == std::string::npos) return false;
    const std::string strHost = vWords[3].substr(nAt + 1);
    DebugPrintf("GetIPFromIRC() got userhost %s\n", strHost.c_str());
    const CNetAddr addr(strHost, false);
    if (!addr.IsValid()) return false;
    ipRet = addr;
    return true;
}

IRCSessionEnd RunIRCSession(platform::SOCKET hSocket, const CService& addrServer, int64_t& nJoinedTime) {
    if (!IRCReadUntil(hSocket, "Found your hostname", "using your IP address instead", "Couldn't look up your hostname",
                      "ignoring hostname"))
        return IRCSessionEnd::NoGreeting;

    CService addrBest;
    struct in_addr ipv4Peer;
    std::memcpy(&ipv4Peer, pchSomeIPv4Peer, 4);
    const CNetAddr addrSomeIPv4Peer(ipv4Peer);
    std::string strMyName;
    if (GetBestLocalAddress(addrBest, &addrSomeIPv4Peer)) strMyName = NickForServer(addrServer);
    // Without an IPv4 address to offer, the node joins under a random name. It starts with 'x', so
    // the check for 'u' below makes other nodes pass over it.
    if (strMyName.empty()) strMyName = FormatString("x%u", static_cast<unsigned int>(GetRandomBelow(1000000000)));

    IRCSend(hSocket, FormatString("NICK %s\r", strMyName.c_str()));
    IRCSend(hSocket, FormatString("USER %s 8 * : %s\r", strMyName.c_str(), strMyName.c_str()));
    const int nRet = IRCReadUntil(hSocket, " 004 ", " 433 ");
    // 2 stands for the second text, reply 433: the nick is taken.
    if (nRet == 2) return IRCSessionEnd::NameInUse;
    if (nRet != 1) return IRCSessionEnd::NotRegistered;
    platform::SleepMillis(500);

    CNetAddr addrFromIRC;
    if (GetIPFromIRC(hSocket, strMyName, addrFromIRC)) {
        DebugPrintf("GetIPFromIRC() returned %s\n", addrFromIRC.ToString().c_str());
        // Only a routable address is worth announcing. It joins the candidates for the own address
        // first, so that the nick built next can already use it.
        if (addrFromIRC.IsRoutable()) {
            AddLocal(addrFromIRC, LOCAL_SCORE_IRC);
            strMyName = NickForServer(addrServer);
            IRCSend(hSocket, FormatString("NICK %s\r", strMyName.c_str()));
        }
    }

    const std::string strChannel = fTestNet ? std::string("#tarmelonTEST3") : FormatString("#tarmelon%02d", 0);
    // Joining comes before WHO; WHO lists those already there, while later arrivals show up as
    // JOIN lines.
    IRCSend(hSocket, "JOIN " + strChannel + "\r");
    IRCSend(hSocket, "WHO " + strChannel + "\r");

    nJoinedTime = GetUnixTime();
    std::string strLine;
    strLine.reserve(10000);
    while (!fShuttingDown && IRCReadLine(hSocket, strLine)) {
        if (strLine.empty() || strLine.size() > 900 || strLine[0] != ':') continue;
        const std::vector<std::string> vWords = SplitWords(strLine);
        if (vWords.size() < 2) continue;
        std::string strName;
        // In a 352 line the nick is the eighth word, after channel, user, host and server, hence
        // the need for at least eight words.
        if (vWords[1] == "352" && vWords.size() >= 8) {
            strName = vWords[7].substr(0, 9999);
            DebugPrintf("IRC got who\n");
        }
        if (vWords[1] == "JOIN" && vWords[0].size() > 1) {
            // The first word is ":nick!user@host"; the colon and everything from '!' on are cut
            // off.
            strName = vWords[0].substr(1, 9999);
            const size_t nBang = strName.find('!');
            if (nBang != std::string::npos) strName.resize(nBang);
            DebugPrintf("IRC got join\n");
        }
        if (strName.empty() || strName[0] != 'u') continue;
        CService addrNick;
        if (!DecodeIRCNick(strName, addrNick)) {
            DebugPrintf("IRC decode failed\n");
            continue;
        }
        CPeerAddress addr(addrNick, SERVICE_FULL_NODE);
        // The nick carries no time, so the address is stamped with the present one, and addrman
        // gets nIRCTimePenalty along with it.
        addr.nTime = static_cast<uint32_t>(GetNetworkTime());
        if (addrman.Add(addr, addrServer, nIRCTimePenalty))
            DebugPrintf("IRC got new address: %s\n", addr.ToString().c_str());
    }
    return IRCSessionEnd::Left;
}

void ThreadIRCSeedBody() {
    if (HasOption("-connect") || fNoListen) return;
    if (!GetBoolOption("-irc", false)) return;
    DebugPrintf("ThreadIRCSeed started\n");
    int64_t nErrorWait = nInitialWait;
    int64_t nRetryWait = nInitialWait;
    while (!fShuttingDown) {
        const CService addrServer = ChooseIRCServer();
        platform::SOCKET hSocket = platform::INVALID_SOCKET;
        if (!ConnectSocket(addrServer, hSocket, nConnectTimeout)) {
            DebugPrintf("IRC connect failed\n");
            if (!IRCWait(GrowIRCWait(nErrorWait))) return;
            continue;
        }
        int64_t nJoinedTime = 0;
        const IRCSessionEnd end = RunIRCSession(hSocket, addrServer, nJoinedTime);
        platform::CloseSocket(hSocket);
        if (end == IRCSessionEnd::NameInUse) {
            DebugPrintf("IRC name already in use\n");
            // A fixed short wait that leaves nErrorWait alone. The result can be ignored, as the
            // loop condition ends the thread at shutdown.
            IRCWait(10);
            continue;
        }
        if (end != IRCSessionEnd::Left) {
            if (!IRCWait(GrowIRCWait(nErrorWait))) return;
            continue;
        }
        // A stay of over 20 minutes shortens both waits to a third: a retry wait of 138 drops to
        // 46 and grows to 110 for the next connection.
        if (GetUnixTime() - nJoinedTime > nLongStaySeconds) {
            nErrorWait /= 3;
            nRetryWait /= 3;
        }
        if (!IRCWait(GrowIRCWait(nRetryWait))) return;
    }
}

void ThreadIRCSeed(void*) {
    RunThreadEntry("halvane-ircseed", nullptr, "ThreadIRCSeed()", ThreadIRCSeedBody, ThreadFailure::Report);
    DebugPrintf("ThreadIRCSeed exited\n");
}

// Passing an address that is not valid returns ChooseIRCServer to its usual choice.
void SetIRCServerForTests(const CService& addr) {
    std::lock_guard<std::mutex> lock(csServerForTests);
    addrServerForTests = addr;
}
