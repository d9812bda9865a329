#pragma once
// Peer discovery through an IRC channel ("halvane-ircseed"): the node registers under a nick that
// encodes its own IPv4 address and port, learns from the server the address it is seen from, and
// files every nick of the channel that decodes to an address with the address manager. Also the
// line reader that the external-address lookup shares.
//
// Everything here runs on the calling thread and owns the socket it is given; shared state is
// touched only through addrman and the own-address functions, each under its own lock.

#include <cstdint>
#include <string>

#include "net/netaddr.h"
#include "platform/socket.h"

// How long one line may take to arrive. A server pings an idle client far more often.
inline constexpr int64_t nIRCLineTimeoutSeconds = 600;
// The penalty on the time of every address learned from the channel.
inline constexpr int64_t nIRCTimePenalty = 51 * 60;

// Reads one line from a blocking socket, byte by byte: a line feed is skipped, a carriage return
// ends the line, and so do 9,000 collected characters. When the connection closes or fails with
// text collected, that text is the line. False on shutdown (fShuttingDown), when nothing came
// ("socket closed" or "recv failed: <code>" logged), and when the line is not complete within
// nTimeoutSeconds of GetUnixTime ("recv timed out" logged).
bool ReadSocketLine(platform::SOCKET hSocket, std::string& strLine, int64_t nTimeoutSeconds);

// Sends all of strLine; false on a send error. Logs "IRC SENDING: <line>" unless it is a PONG.
bool IRCSend(platform::SOCKET hSocket, const std::string& strLine);
// ReadSocketLine, answering a PING line (its second character made an O, a CR appended) and
// reading on; false also on shutdown.
bool IRCReadLine(platform::SOCKET hSocket, std::string& strLine);
// Reads (and logs "IRC <line>") until a line contains one of the texts (the missing ones null):
// 1 to 4 for the first of them found, in argument order; 0 when reading fails.
int IRCReadUntil(platform::SOCKET hSocket, const char* psz1, const char* psz2 = nullptr,
                 const char* psz3 = nullptr, const char* psz4 = nullptr);
// Reads until a line whose second word is strCode, logs it and returns it; false when reading
// fails.
bool IRCReadCodeLine(platform::SOCKET hSocket, const std::string& strCode, std::string& strLine);
// Logs "IRC waiting <n> seconds to reconnect" and waits n seconds of GetUnixTime; false as soon
// as the shutdown is seen.
bool IRCWait(int64_t nSeconds);
// The back-off rule: the wait grows to n x 11 / 10 + 60 (integer arithmetic) and is returned.
int64_t GrowIRCWait(int64_t& nWait);

// "u" and the Base58 text of the IPv4 address, the big-endian port and the first 4 bytes of their
// Hash256; "" for an address that is not IPv4.
std::string EncodeIRCNick(const CService& addr);
// The reverse, for a nick that begins with "u": false when the rest does not decode, the check
// bytes differ or the payload is not exactly 6 bytes.
bool DecodeIRCNick(const std::string& strNick, CService& addr);

// Asks the server (USERHOST) for our host as it sees it. The answer comes from outside, so only a
// numeric address is taken; a host name is never resolved. False when no valid address came.
bool GetIPFromIRC(platform::SOCKET hSocket, const std::string& strMyNick, CNetAddr& ipRet);

// How one connection's exchange ended.
enum class IRCSessionEnd {
    NoGreeting,     // the server said none of its greetings
    NameInUse,      // 433: the nick is taken
    NotRegistered,  // the connection ended before 004
    Left,           // joined the channel and read until the connection or the node ended
};
// The exchange over a connected socket to addrServer: greeting, NICK/USER, own address, JOIN and
// WHO, then reading the channel. On Left, nJoinedTime is the GetUnixTime the channel was joined.
// The socket stays open.
IRCSessionEnd RunIRCSession(platform::SOCKET hSocket, const CService& addrServer, int64_t& nJoinedTime);

// Returns at once with "-connect", with listening off or unless "-irc" is set; otherwise connects,
// runs the session and waits its back-off, again and again until the shutdown.
void ThreadIRCSeedBody();
// Thread entry (argument ignored): the random-depth prologue, the name "halvane-ircseed", the
// body; any exception is reported as "ThreadIRCSeed()" and ends the thread only. Logs
// "ThreadIRCSeed exited".
void ThreadIRCSeed(void* pArg);

// For tests only: the server to connect to instead of the built-in one; an invalid one restores it.
void SetIRCServerForTests(const CService& addr);
