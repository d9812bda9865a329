/*
 * Drives ProcessMessages and SendMessages on peers without a socket and judges them by the log,
 * the peer's buffers and the messages decoded back out of vSend. FramingTest writes raw bytes into
 * vRecv and runs one pass over them; SendDutiesTest uses the same peer for the periodic sending;
 * DataRequestTest runs on a node with a fixture chain, because due requests are looked up in the
 * block index and the transaction index. The clock is overridden, so time limits are tested to the
 * second. Swapped handlers, options, listed peers and request times are process-wide, so tests
 * undo or clear what they share.
 */
#include "net/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chain/blockindex.h"
#include "chain/mempool.h"
#include "chain/orphans.h"
#include "core/clock.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/logsource.h"
#include "core/options.h"
#include "net/addrman.h"
#include "net/invmessages.h"
#include "net/localaddr.h"
#include "net/p2pprotocol.h"
#include "net/peer.h"
#include "net/peerlist.h"
#include "tests/support/chain/testnode.h"
#include "tests/support/chain/testtx.h"
#include "tests/support/datadir.h"
#include "tests/support/net/testaddr.h"
#include "tests/support/net/testmessage.h"
#include "tests/support/testutil.h"

namespace {

using testmessage::Frame;

using testaddr::IPv4;
using testaddr::PeerAddress;

// In seconds, as GetUnixTime counts; the request times in mapInvRequested are microseconds, hence
// the nNow * 1'000'000 further down.
constexpr int64_t nNow = 1'700'000'000;

// A message as a peer sends it; fBadChecksum flips the checksum's first byte.

// A header whose command holds a control character: never valid.
std::string BadHeader(uint32_t nSize) {
    CMessageHeader hdr("bad", nSize);
    // Only the second character changes. The start bytes stay whole, so the header is found and
    // read before IsValid refuses it, and the command is logged as "b", 0x01, "d".
    hdr.pchCommand[1] = 0x01;
    CDataStream ss(SERIAL_NETWORK, PEER_VERSION_MIN);
    ss << hdr;
    return ss.str();
}

// The messages in a send buffer, each as command and payload, checked as the far end checks them.
std::vector<std::pair<std::string, std::string>> SentMessages(const CDataStream& vSend) {
    std::vector<std::pair<std::string, std::string>> vMessages;
    // Reading takes bytes off a stream, and vSend is const, so a second stream is read to its end.
    CDataStream ss(vSend.data(), vSend.data() + vSend.size(), SERIAL_NETWORK, PEER_VERSION_MIN);
    while (!ss.empty()) {
        CMessageHeader hdr;
        ss >> hdr;
        EXPECT_TRUE(hdr.IsValid());
        // The string has to be as long as the header states before read fills it; a message cut
        // short makes read throw and so fails the test.
        std::string strPayload(hdr.nMessageSize, '\0');
        ss.read(strPayload.data(), strPayload.size());
        // Framing the same payload again gives a second checksum to hold the sent one against. It
        // is copied out with memcpy because its place inside a string need not be aligned for a
        // uint32_t.
        const std::string strFramed = Frame(hdr.GetCommand(), strPayload);
        uint32_t nChecksum;
        std::memcpy(&nChecksum, strFramed.data() + CHECKSUM_OFFSET, sizeof(nChecksum));
        EXPECT_EQ(hdr.nChecksum, nChecksum) << hdr.GetCommand();
        vMessages.emplace_back(hdr.GetCommand(), strPayload);
    }
    return vMessages;
}

std::vector<std::string> Commands(const std::vector<std::pair<std::string, std::string>>& vMessages) {
    std::vector<std::string> vCommands;
    for (const auto& [strCommand, strPayload] : vMessages) vCommands.push_back(strCommand);
    return vCommands;
}

// T appears only in the return type, so the caller has to name it; it must be
// default-constructible.
template <typename T>
T Decode(const std::string& strPayload) {
    CDataStream ss(strPayload.data(), strPayload.data() + strPayload.size(), SERIAL_NETWORK,
                   PEER_VERSION_MIN);
    T value;
    ss >> value;
    return value;
}

// "received: <command> (<n> bytes)" lines in the order they were logged.
std::vector<std::string> ReceivedLines(const std::string& strLog) {
    std::vector<std::string> vLines;
    // The 10 is the length of "received: ". For "received: xyzzy (3 bytes)" at position 0 the line
    // end is at 25, so 25 - 0 - 10 = 15 characters are taken: "xyzzy (3 bytes)".
    for (size_t n = strLog.find("received: "); n != std::string::npos; n = strLog.find("received: ", n + 1))
        vLines.push_back(strLog.substr(n + 10, strLog.find('\n', n) - n - 10));
    return vLines;
}

// The search goes on one character after each hit, so overlapping hits would count separately.
size_t CountOf(const std::string& strText, const std::string& strPart) {
    size_t nCount = 0;
    for (size_t n = strText.find(strPart); n != std::string::npos; n = strText.find(strPart, n + 1)) nCount++;
    return nCount;
}


// A socketless peer past its handshake, fed bytes as the socket thread feeds them.
class FramingTest : public ::testing::Test {
protected:
    // Declared ahead of peer, so the directory is there before the peer is built and goes after
    // it.
    testutil::CTestDataDir dir;
    // Routable, so that the address manager keeps it.
    CPeer peer{platform::INVALID_SOCKET, PeerAddress(IPv4(1, 2, 3, 4), 33112), "", true};

    void SetUp() override {
        // ProcessMessage writes its "received:" line only with fDebug, and ReceivedLines depends
        // on those lines.
        fDebug = true;
        SetOverrideTime(nNow);
        // Any version but 0 opens the gate in ProcessMessage and lets SendMessages work. 60001 is
        // also new enough for a ping with a nonce.
        peer.nVersion = 60001;
    }
    // The debug flag and the clock override outlive the fixture, so the next test would inherit
    // them.
    void TearDown() override {
        fDebug = false;
        SetOverrideTime(0);
    }
    // Writes and processes under one hold of cs_vRecv, which ProcessMessages requires. One call is
    // one pass, so a long input may be handled only in part; an empty string just runs another
    // pass over what is buffered.
    void Feed(const std::string& strBytes) {
        LOCK(peer.cs_vRecv);
        peer.vRecv.write(strBytes.data(), strBytes.size());
        EXPECT_TRUE(ProcessMessages(&peer));
    }
    // What the passes left: an incomplete message, the tail kept from stray bytes, or messages
    // held back by a full send buffer.
    std::string Unread() {
        LOCK(peer.cs_vRecv);
        return peer.vRecv.str();
    }
};

// The cases share one peer, so the buffer and the log are emptied before each.
TEST_F(FramingTest, CutsMessagesOutOfTheStream) {
    // With the first two start bytes after them these make 42 bytes, more than a header, so the
    // pass keeps the last 24: 22 of these and the two start bytes. That is why 22 bytes are
    // skipped once the rest arrives.
    const std::string strGarbage40(40, 'x');
    // Neither "mempool" nor "xyzzy" is in vHandlers, so ProcessMessage logs them as received and
    // ignores them, and framing is tested without a handler's effects.
    const std::string strMempool = Frame("mempool", "");
    // 24 header bytes and 100 of payload. Cut at 74, the header is complete but only 50 payload
    // bytes are there, so ProcessMessages puts the header back and all 74 stay unread.
    const std::string strLong = Frame("xyzzy", std::string(100, 'p'));
    // An invalid header is taken off alone, without the payload it claims, so "abc" is left for
    // the next search, which skips it as 3 stray bytes.
    const std::string strBadHeader = BadHeader(3) + "abc";
    // The command at bytes 4 to 15 is overwritten with a valid one, so that the size alone makes
    // the header invalid. The size at bytes 16 to 19 is little-endian. No payload follows, so the
    // next message begins right behind and nothing is skipped.
    const std::string strOversized =
        BadHeader(0)
            .replace(4, 12, std::string("ok\0\0\0\0\0\0\0\0\0\0", 12))
            .replace(16, 4, std::string("\x01\x00\x00\x02", 4));  // 0x02000001 bytes: above MAX_SIZE
    const struct {
        const char* pszName;
        // Each chunk is fed by itself and gets its own pass.
        std::vector<std::string> vChunks;
        // The complete list in order: a message too many fails the case as well as one missing.
        std::vector<std::string> vReceived;
        // Each text must be in the log exactly once; further lines are allowed.
        std::vector<std::string> vLogLines;
        // Bytes in vRecv after the last chunk. Of 30 stray bytes the last 24 stay; exactly 24 are
        // left alone and nothing is logged, because the cut needs more than a header's length.
        size_t nUnread;
    } cases[] = {
        {"two messages in one buffer",
         {strMempool + Frame("xyzzy", "abc")},
         {"mempool (0 bytes)", "xyzzy (3 bytes)"},
         {},
         0},
        {"garbage before the start",
         {"12345" + strMempool},
         {"mempool (0 bytes)"},
         {"\n\nPROCESSMESSAGE SKIPPED 5 BYTES\n\n"},
         0},
        {"30 bytes without start",
         {std::string(30, 'x')},
         {},
         {"\n\nPROCESSMESSAGE MESSAGESTART NOT FOUND\n\n"},
         24},
        {"24 bytes without start", {std::string(24, 'x')}, {}, {}, 24},
        // The kept 24 bytes hold the first half of the start bytes.
        {"start split across buffers",
         {strGarbage40 + strMempool.substr(0, 2), strMempool.substr(2)},
         {"mempool (0 bytes)"},
         {"\n\nPROCESSMESSAGE MESSAGESTART NOT FOUND\n\n", "\n\nPROCESSMESSAGE SKIPPED 22 BYTES\n\n"},
         0},
        {"partial payload waits", {strLong.substr(0, 74)}, {}, {}, 74},
        {"partial payload completed",
         {strLong.substr(0, 74), strLong.substr(74)},
         {"xyzzy (100 bytes)"},
         {},
         0},
        {"checksum error skips the payload",
         {Frame("xyzzy", "abc", true) + strMempool},
         {"mempool (0 bytes)"},
         {"ProcessMessages(xyzzy, 3 bytes) : CHECKSUM ERROR nChecksum="},
         0},
        {"invalid header skips to the next start",
         {strBadHeader + strMempool},
         {"mempool (0 bytes)"},
         {"\n\nPROCESSMESSAGE: ERRORS IN HEADER b\x01"
          "d\n\n\n",
          "\n\nPROCESSMESSAGE SKIPPED 3 BYTES\n\n"},
         0},
        {"oversized header",
         {strOversized + strMempool},
         {"mempool (0 bytes)"},
         {"\n\nPROCESSMESSAGE: ERRORS IN HEADER ok\n\n\n"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        {
            LOCK(peer.cs_vRecv);
            // Bytes left by the case before would stand in front of this one's and change what is
            // skipped.
            peer.vRecv.clear();
        }
        dir.ClearLog();
        for (const std::string& strChunk : c.vChunks) Feed(strChunk);
        const std::string strLog = dir.Log();
        EXPECT_EQ(ReceivedLines(strLog), c.vReceived) << strLog;
        for (const std::string& strLine : c.vLogLines)
            EXPECT_EQ(CountOf(strLog, strLine), 1u) << strLine << " in\n" << strLog;
        // Framing errors are logged in other words, and ignored commands count as handled, so no
        // case may bring this line.
        EXPECT_EQ(CountOf(strLog, "FAILED"), 0u) << strLog;
        EXPECT_EQ(Unread().size(), c.nUnread);
    }
}

TEST_F(FramingTest, ChecksumLineShowsBothValues) {
    const std::string strGood = Frame("xyzzy", "abc");
    uint32_t nGood;
    // On a little-endian host the checksum's first byte is the number's lowest, so flipping it
    // gives nGood ^ 0xff: 0x12345678 would become 0x12345687.
    std::memcpy(&nGood, strGood.data() + CHECKSUM_OFFSET, 4);
    Feed(Frame("xyzzy", "abc", true));
    EXPECT_NE(dir.Log().find(FormatString("ProcessMessages(xyzzy, 3 bytes) : CHECKSUM ERROR nChecksum=%08x "
                                          "hdr.nChecksum=%08x\n",
                                          nGood, nGood ^ 0xff)),
              std::string::npos)
        << dir.Log();
}

TEST_F(FramingTest, NothingIsHandledWhileTheSendBufferIsFull) {
    // One message of exactly the default limit, 1000 x 1000 bytes, not yet sent.
    peer.StartMessage("block");
    // The header counts towards the limit too, so the payload is 999,976 bytes.
    const std::string strPayload(1'000'000 - CMessageHeader::HEADER_SIZE, 'b');
    peer.vSend.write(strPayload.data(), strPayload.size());
    peer.FinishMessage();
    // The limit is met, not exceeded: ProcessMessages already stops at nSendSize equal to it, and
    // one byte less must let it go on.
    ASSERT_EQ(peer.nSendSize, 1'000'000u);

    const std::string strMessage = Frame("mempool", "");
    Feed(strMessage);
    EXPECT_TRUE(ReceivedLines(dir.Log()).empty());
    EXPECT_EQ(Unread(), strMessage);

    {
        // The socket thread sends one byte.
        LOCK(peer.cs_vSend);
        peer.vSend.erase(peer.vSend.begin(), peer.vSend.begin() + 1);
        // ProcessMessages looks at nSendSize and not at vSend, so erasing the byte alone would
        // change nothing.
        peer.nSendSize = peer.vSend.size();
    }
    // No new bytes are needed: the message has been waiting in vRecv and only wants another pass.
    Feed("");
    EXPECT_EQ(ReceivedLines(dir.Log()), std::vector<std::string>{"mempool (0 bytes)"});
    EXPECT_EQ(Unread(), "");
}

// Handlers in the place of the real ones, so each outcome of a handler can be provoked.
bool ReadNonce(CPeer*, const std::string&, CDataStream& vRecv, bool&) {
    uint64_t nNonce;
    // Wants eight bytes, so a payload of three throws "end of data".
    vRecv >> nNonce;
    return true;
}
// A vector begins with its length, so a payload stating one above the limit throws "size too
// large".
bool ReadVector(CPeer*, const std::string&, CDataStream& vRecv, bool&) {
    std::vector<unsigned char> vch;
    vRecv >> vch;
    return true;
}
// Reaches two different catch clauses of HandleMessage: a runtime_error is no ios_base::failure
// and lands in the one for std::exception, while the int lands in the catch-all.
bool Throw(CPeer*, const std::string&, CDataStream& vRecv, bool&) {
    if (vRecv.str() == "int") throw 42;
    throw std::runtime_error("handler broke");
}
// Fails without an exception, so the "FAILED" line is the only trace: ProcessMessage passes the
// false on and adds no misbehaviour points for it.
bool Refuse(CPeer*, const std::string&, CDataStream&, bool&) {
    return false;
}
// HandleMessage holds cs_main around the call. The stream has to end with this message's payload
// although another message follows it in the peer's buffer.
bool CheckMainHeld(CPeer*, const std::string&, CDataStream& vRecv, bool&) {
    EXPECT_FALSE(testutil::FreeForOthers(cs_main));
    EXPECT_EQ(vRecv.str(), "payload");
    return true;
}

// Puts a handler in place for the test's length.
class CReplacedHandler {
public:
    // The command must be one that ProcessMessage dispatches; for another, such as "mempool",
    // nothing is replaced and pfnOld is null.
    CReplacedHandler(const std::string& strCommandIn, MessageHandler pfn)
        : strCommand(strCommandIn), pfnOld(SetMessageHandlerForTests(strCommand, pfn)) {}
    ~CReplacedHandler() { SetMessageHandlerForTests(strCommand, pfnOld); }

private:
    // Has to stay declared before pfnOld, whose initializer already reads it.
    std::string strCommand;
    MessageHandler pfnOld;
};

// Every case is followed by a "mempool" message in the same buffer, which must be the last one
// received: a failure ends its own message, not the pass.
TEST_F(FramingTest, HandlerFailuresAreLoggedAndTheNextMessageStillRuns) {
    CReplacedHandler nonce("ping", ReadNonce);
    CReplacedHandler vector("tx", ReadVector);
    CReplacedHandler thrower("alert", Throw);
    CReplacedHandler refuser("block", Refuse);
    CReplacedHandler checker("getaddr", CheckMainHeld);
    // The explicit length of 5 keeps the zero bytes, at which a plain C string would end.
    const std::string strHuge("\xfe\x01\x00\x00\x02", 5);  // a length prefix of 0x02000001
    const struct {
        std::string strMessage;
        // Parts of the log that must be there; an empty list means the message must not fail.
        std::vector<std::string> vLines;
    } cases[] = {
        {Frame("ping", "abc"),
         {"ProcessMessages(ping, 3 bytes) : Exception 'CDataStream::read() : end of data' caught, normally "
          "caused by "
          "a message being shorter than its stated length\n",
          "ProcessMessage(ping, 3 bytes) FAILED\n"}},
        {Frame("tx", strHuge),
         {"ProcessMessages(tx, 5 bytes) : Exception 'ReadCompactSize() : size too large' caught\n",
          "ProcessMessage(tx, 5 bytes) FAILED\n"}},
        {Frame("alert", "std"),
         {"EXCEPTION: ", "handler broke", "ProcessMessages()", "ProcessMessage(alert, 3 bytes) FAILED\n"}},
        {Frame("alert", "int"),
         {"UNKNOWN EXCEPTION", "ProcessMessages()", "ProcessMessage(alert, 3 bytes) FAILED\n"}},
        {Frame("block", ""), {"ProcessMessage(block, 0 bytes) FAILED\n"}},
        {Frame("getaddr", "payload"), {}},
    };
    for (const auto& c : cases) {
        // The command field is bytes 4 to 15, padded with zeros, so c_str() ends the trace text
        // after the name.
        SCOPED_TRACE(c.strMessage.substr(4, 12).c_str());
        dir.ClearLog();
        Feed(c.strMessage + Frame("mempool", ""));
        const std::string strLog = dir.Log();
        for (const std::string& strLine : c.vLines)
            EXPECT_NE(strLog.find(strLine), std::string::npos) << strLine << " in\n" << strLog;
        if (c.vLines.empty()) EXPECT_EQ(strLog.find("FAILED"), std::string::npos) << strLog;
        EXPECT_EQ(ReceivedLines(strLog).back(), "mempool (0 bytes)");
        // Neither an exception nor a refusal costs points by itself; a handler would have to add
        // them.
        EXPECT_EQ(peer.nBanScore, 0);
    }
}

// The indices of the "ping" messages the counting handler saw, in order.
std::vector<uint32_t> vPingsSeen;
// A MessageHandler is a plain function pointer and carries no state, so the count goes to a
// global. Only the first four payload bytes are read; the rest may stay, as ProcessMessages has
// already taken the whole payload off vRecv.
bool CountPing(CPeer*, const std::string&, CDataStream& vRecv, bool&) {
    uint32_t nIndex;
    vRecv >> nIndex;
    vPingsSeen.push_back(nIndex);
    return true;
}

// One pass takes a bounded share of a peer's buffered messages, by count and by bytes, and says
// when it left complete ones behind; the order is kept across passes.
TEST_F(FramingTest, EachPassTakesAShareOfThePeersMessages) {
    CReplacedHandler counter("ping", CountPing);
    const struct {
        const char* pszName;
        size_t nMessages;
        size_t nPayload;
        // Messages handled in each call. With 100,000 bytes of payload nine messages make 900,216
        // bytes and the tenth 1,000,240, past the share, so 25 split into 10, 10 and 5. One
        // payload of 1,000,000 bytes uses up a pass alone.
        std::vector<size_t> vPerPass;
    } cases[] = {
        {"small messages", 2 * MESSAGES_PER_PASS + 10, 4, {MESSAGES_PER_PASS, MESSAGES_PER_PASS, 10}},
        {"exactly one share", MESSAGES_PER_PASS, 4, {MESSAGES_PER_PASS, 0}},
        // 100,024 bytes each: the tenth brings a pass to the byte share.
        {"large messages", 25, 100'000, {10, 10, 5}},
        // A used-up share with bytes left says more work waits; the next pass finds only the
        // incomplete message.
        {"one block-sized message a pass", 3, MESSAGE_BYTES_PER_PASS, {1, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        vPingsSeen.clear();
        std::string strBytes;
        for (uint32_t n = 0; n < c.nMessages; n++) {
            // Needs at least four bytes, since the index is written over the first four.
            std::string strPayload(c.nPayload, 'p');
            std::memcpy(strPayload.data(), &n, sizeof(n));
            strBytes += Frame("ping", strPayload);
        }
        // The header and two bytes of one more message: no work waits once the rest is done.
        strBytes += Frame("ping", std::string(c.nPayload, 'p')).substr(0, CMessageHeader::HEADER_SIZE + 2);
        LOCK(peer.cs_vRecv);
        // Written directly and not through Feed, which would run a pass at once and spoil the
        // count per pass.
        peer.vRecv.write(strBytes.data(), strBytes.size());
        size_t nSeen = 0;
        for (size_t nPass = 0; nPass < c.vPerPass.size(); nPass++) {
            SCOPED_TRACE(nPass);
            EXPECT_TRUE(ProcessMessages(&peer));
            EXPECT_EQ(vPingsSeen.size() - nSeen, c.vPerPass[nPass]);
            nSeen = vPingsSeen.size();
            // Set after each pass but the last. After an exactly used-up share it is set too,
            // though only the 26 bytes of the incomplete message are left for the next call.
            EXPECT_EQ(peer.fMoreWork, nPass + 1 < c.vPerPass.size());
        }
        ASSERT_EQ(vPingsSeen.size(), c.nMessages);
        for (uint32_t n = 0; n < c.nMessages; n++) EXPECT_EQ(vPingsSeen[n], n);
        // The incomplete message's header was read and put back in front of its two payload bytes.
        EXPECT_EQ(peer.vRecv.size(), CMessageHeader::HEADER_SIZE + 2);
        // Otherwise the leftover header would take the next case's first bytes for its payload.
        peer.vRecv.clear();
    }
}

// Pending "getdata" items are work for the next pass while the peer reads, none while it doesn't.
TEST_F(FramingTest, PendingRequestsAreMoreWorkUnlessTheSendBufferIsFull) {
    LOCK(peer.cs_vRecv);
    // One item more than a pass answers, so that one is left over after the first pass with room.
    for (size_t n = 0; n <= GETDATA_ITEMS_PER_PASS; n++) peer.vGetDataPending.push_back(CInv(INV_TX, uint256(n + 1)));
    // Sets the size by hand, without filling vSend, because ProcessMessages decides by this
    // number.
    peer.nSendSize = SendBufferLimit();
    EXPECT_TRUE(ProcessMessages(&peer));
    EXPECT_EQ(peer.vGetDataPending.size(), GETDATA_ITEMS_PER_PASS + 1);
    // Items are pending, yet calling again at once would achieve nothing until the socket thread
    // has sent something.
    EXPECT_FALSE(peer.fMoreWork);
    peer.nSendSize = 0;
    EXPECT_TRUE(ProcessMessages(&peer));
    EXPECT_EQ(peer.vGetDataPending.size(), 1u);
    EXPECT_TRUE(peer.fMoreWork);
    EXPECT_TRUE(ProcessMessages(&peer));
    EXPECT_TRUE(peer.vGetDataPending.empty());
    EXPECT_FALSE(peer.fMoreWork);
}

// A flood of bad messages from one peer is cut at the peer's log budget, word for word up to it;
// another peer's lines are its own.
TEST_F(FramingTest, APeersLinesAreChargedToItsLogBudget) {
    std::string strFlood;
    // One bad checksum makes one log line, so exactly 200 lines go over the budget.
    for (unsigned n = 0; n < LOG_SOURCE_MAX_LINES + 200; n++) strFlood += Frame("xyzzy", "abc", true);
    const std::string strLine = "ProcessMessages(xyzzy, 3 bytes) : CHECKSUM ERROR nChecksum=";
    {
        LOCK(peer.cs_vRecv);
        peer.vRecv.write(strFlood.data(), strFlood.size());
        // The flood may need more than one pass. The budget has to hold across them, which it can
        // because logSource belongs to the peer and not to the call.
        do {
            EXPECT_TRUE(ProcessMessages(&peer));
        } while (peer.fMoreWork);
        EXPECT_TRUE(peer.vRecv.empty());
    }
    EXPECT_EQ(CountOf(dir.Log(), strLine), LOG_SOURCE_MAX_LINES);
    EXPECT_EQ(peer.logSource.LeftOut(), 200u);

    // The first peer's budget is spent by now; this one has its own logSource, so its line must
    // still appear.
    CPeer peerOther(platform::INVALID_SOCKET, PeerAddress(IPv4(1, 2, 3, 5), 33112), "", true);
    peerOther.nVersion = 60001;
    {
        LOCK(peerOther.cs_vRecv);
        const std::string strOne = Frame("xyzzy", "abc", true);
        peerOther.vRecv.write(strOne.data(), strOne.size());
        EXPECT_TRUE(ProcessMessages(&peerOther));
    }
    EXPECT_EQ(CountOf(dir.Log(), strLine), LOG_SOURCE_MAX_LINES + 1);

    // The clock moves on by a whole window before Flush has to sum up the lines left out.
    SetOverrideTime(nNow + LOG_SOURCE_WINDOW_SECONDS);
    peer.logSource.Flush();
    EXPECT_NE(dir.Log().find("200 log lines caused by peer 1.2.3.4:33112 left out in 60 seconds\n"), std::string::npos);
}

TEST_F(FramingTest, OnlyVersionBeforeTheVersionIsKnown) {
    peer.nVersion = 0;
    // Sets nVersion as a side effect. The gate is checked anew for each message, so the two after
    // "version" in the same buffer get through.
    CReplacedHandler version("version", [](CPeer* pfrom, const std::string&, CDataStream&, bool&) {
        pfrom->nVersion = 60001;
        return true;
    });
    Feed(Frame("inv", ""));
    EXPECT_NE(dir.Log().find("ProcessMessage(inv, 0 bytes) FAILED\n"), std::string::npos);
    EXPECT_EQ(peer.nBanScore, 1);
    // The gate comes before the lookup in vHandlers, so even a command that would be ignored later
    // costs a point here.
    Feed(Frame("mempool", ""));
    EXPECT_EQ(peer.nBanScore, 2);

    dir.ClearLog();
    Feed(Frame("version", "") + Frame("getaddr", "") + Frame("mempool", ""));
    EXPECT_EQ(dir.Log().find("FAILED"), std::string::npos) << dir.Log();
    EXPECT_EQ(peer.nBanScore, 2);
    EXPECT_EQ(ReceivedLines(dir.Log()),
              (std::vector<std::string>{"version (0 bytes)", "getaddr (0 bytes)", "mempool (0 bytes)"}));
}

TEST_F(FramingTest, DropMessagesTestDropsEveryMessageAtOne) {
    // Odds of 1 draw a number below 1, which can only be 0, so every message is dropped.
    SetOption("-dropmessagestest", "1");
    CReplacedHandler refuser("block", Refuse);
    Feed(Frame("block", "") + Frame("block", ""));
    EXPECT_EQ(CountOf(dir.Log(), "dropmessagestest DROPPING RECV MESSAGE\n"), 2u);
    // A dropped message returns true before the dispatch, so Refuse is never reached.
    EXPECT_EQ(dir.Log().find("FAILED"), std::string::npos);
    LOCK(cs_mapOptions);
    // Options are process-wide; left in place, this one would drop the messages of later tests.
    mapOptions.erase("-dropmessagestest");
}

// The address of an outbound peer counts as connected after the five commands that show it is
// alive, unless the handler refused or asked to skip it.
TEST_F(FramingTest, OutboundPeerAddressMarkedConnected) {
    const CPeerAddress addrPeer = peer.addr;
    CReplacedHandler skipper("addr", [](CPeer*, const std::string&, CDataStream&, bool& fSkipTail) {
        fSkipTail = true;
        return true;
    });
    CReplacedHandler refuser("inv", Refuse);
    CReplacedHandler accepter("ping", [](CPeer*, const std::string&, CDataStream&, bool&) { return true; });
    CReplacedHandler verack("verack", [](CPeer*, const std::string&, CDataStream&, bool&) { return true; });
    const struct {
        const char* pszCommand;
        bool fOutbound;
        // Only the first case meets every condition: the second is inbound, "verack" and "mempool"
        // are not among the five commands, "addr" asks to skip the step and "inv" is refused.
        bool fMarked;
    } cases[] = {
        {"ping", true, true},  {"ping", false, false}, {"verack", true, false},
        {"addr", true, false}, {"inv", true, false},   {"mempool", true, false},
    };
    int64_t nTime = nNow;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszCommand) + (c.fOutbound ? " outbound" : " inbound"));
        // Connected marks only move an entry's time on when it is 20 minutes old.
        nTime += 3600;
        SetOverrideTime(nTime);
        peer.fOutbound = c.fOutbound;
        CPeerAddress addrOld = addrPeer;
        addrOld.nTime = static_cast<uint32_t>(nTime - 7200);
        addrman.Add(addrOld, addrOld);
        // Read back from the address manager after Add, so the check compares what it holds before
        // and after the message. An entry marked by the case before is one hour old by now, still
        // old enough to be moved on.
        const uint32_t nBefore = addrman.Select().nTime;
        Feed(Frame(c.pszCommand, ""));
        EXPECT_EQ(addrman.Select().nTime, c.fMarked ? static_cast<uint32_t>(nTime) : nBefore);
    }
}

// SendMessages on a socketless peer past its handshake.
class SendDutiesTest : public FramingTest {
protected:
    // Emptying vSend first leaves only this call's messages to decode. It also lets a due ping
    // out, which SendMessages holds back while bytes are waiting. The lock is the one SendMessages
    // requires.
    std::vector<std::pair<std::string, std::string>> Send(bool fTrickle) {
        LOCK(peer.cs_vSend);
        peer.vSend.clear();
        EXPECT_TRUE(SendMessages(&peer, fTrickle));
        return SentMessages(peer.vSend);
    }
};

// A ping, an address and a block announcement are all waiting and the pass is a trickle pass, so
// the empty result comes from the version check.
TEST_F(SendDutiesTest, NothingBeforeTheVersion) {
    peer.nVersion = 0;
    peer.nLastSend = nNow - 100'000;
    peer.vAddrToSend.push_back(PeerAddress(IPv4(203, 0, 113, 1), 33112));
    peer.QueueInventory(CInv(INV_BLOCK, uint256(1)));
    EXPECT_TRUE(Send(true).empty());
}

TEST_F(SendDutiesTest, KeepAlivePing) {
    // The silence must exceed 1800 seconds, so 1800 gives no ping and 1801 does. Above
    // PEER_VERSION_PING_NONCE the payload is a zero nonce of eight bytes; 60000 is not above it
    // and gets an empty payload, which is not the same as nullopt, no ping at all.
    const struct {
        int64_t nSilence;
        int32_t nVersion;
        std::optional<std::string> strPing;  // payload of the ping; none when no ping is due
    } cases[] = {
        {1800, 60001, std::nullopt},
        {1801, 60001, std::string(8, '\0')},
        {1801, 60000, std::string()},
        {100'000, 209, std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSilence);
        peer.nVersion = c.nVersion;
        peer.nLastSend = nNow - c.nSilence;
        const auto vSent = Send(false);
        if (!c.strPing) {
            EXPECT_TRUE(vSent.empty());
        } else {
            ASSERT_EQ(vSent.size(), 1u);
            EXPECT_EQ(vSent[0].first, "ping");
            EXPECT_EQ(vSent[0].second, *c.strPing);
        }
    }
    // Never before anything was sent, nor while bytes wait to go.
    peer.nLastSend = 0;
    EXPECT_TRUE(Send(false).empty());
    peer.nLastSend = nNow - 2000;
    LOCK(peer.cs_vSend);
    peer.vSend.clear();
    // Send would clear these bytes, so SendMessages is called directly. After 2000 seconds a ping
    // is due, and only the waiting "verack" holds it back.
    peer.QueueMessage("verack");
    SendMessages(&peer, false);
    EXPECT_EQ(Commands(SentMessages(peer.vSend)), std::vector<std::string>{"verack"});
}

TEST_F(SendDutiesTest, AddressesGoOutOnTheTricklePassInBatches) {
    // Ten groups of 250: i / 250 runs from 0 to 9 and the last byte from 1 to 250, so all the
    // addresses differ.
    for (int i = 0; i < 2500; i++)
        peer.vAddrToSend.push_back(PeerAddress(
            IPv4(203, 0, static_cast<unsigned char>(i / 250), static_cast<unsigned char>(1 + i % 250)),
            33112));
    // One is known to the peer already and one is queued twice.
    const CPeerAddress addrKnown = peer.vAddrToSend[0];
    peer.setAddrKnown.insert(addrKnown);
    peer.vAddrToSend.push_back(peer.vAddrToSend[1]);
    peer.vAddrToSend.push_back(PeerAddress(IPv4(198, 51, 100, 99), 33112));

    // An ordinary pass leaves the queue untouched rather than dropping it.
    EXPECT_TRUE(Send(false).empty());
    EXPECT_EQ(peer.vAddrToSend.size(), 2502u);

    const auto vSent = Send(true);
    ASSERT_EQ(Commands(vSent), (std::vector<std::string>{"addr", "addr", "addr"}));
    std::vector<size_t> vSizes;
    std::set<CPeerAddress> setSent;
    for (const auto& [strCommand, strPayload] : vSent) {
        const auto vAddr = Decode<std::vector<CPeerAddress>>(strPayload);
        vSizes.push_back(vAddr.size());
        setSent.insert(vAddr.begin(), vAddr.end());
    }
    // Of 2502 queued addresses the known one and the duplicate fall away, which leaves 2500: two
    // full batches and a rest.
    EXPECT_EQ(vSizes, (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_EQ(setSent.size(), 2500u);
    EXPECT_FALSE(setSent.contains(addrKnown));
    EXPECT_TRUE(peer.vAddrToSend.empty());
    // The one known before and the 2500 just sent, which count as known to the peer from now on.
    EXPECT_EQ(peer.setAddrKnown.size(), 2501u);
}

// A wallet that claims some transactions as made here.
class CCreatingWallet : public testtx::CRecordingWallet {
public:
    std::set<uint256> setCreated;
    // Claims a transaction or says nothing about it; it never answers false.
    std::optional<bool> IsTxCreatedHere(const uint256& hashTx) const override {
        if (setCreated.contains(hashTx)) return true;
        return std::nullopt;
    }
};

TEST_F(SendDutiesTest, InventoryTrickles) {
    std::vector<CInv> vTx;
    // Hashes of a counter, so the transactions are the same in every run; which of them go first
    // still depends on the random salt.
    for (uint64_t n = 1; n <= 400; n++)
        vTx.emplace_back(INV_TX, Hash256(std::span<const unsigned char>(
                                     reinterpret_cast<const unsigned char*>(&n), sizeof(n))));
    const CInv invBlock(INV_BLOCK, uint256(7));
    const CInv invKnown(INV_BLOCK, uint256(8));
    for (const CInv& inv : vTx) peer.QueueInventory(inv);
    peer.QueueInventory(invBlock);
    peer.QueueInventory(invKnown);
    // Marked after it was queued, so SendInventory itself has to leave it out.
    peer.MarkInventoryKnown(invKnown);

    const auto vFirst = Send(false);
    ASSERT_EQ(Commands(vFirst), std::vector<std::string>{"inv"});
    const auto vInvFirst = Decode<std::vector<CInv>>(vFirst[0].second);
    // The block goes at once; about one transaction in four does.
    EXPECT_EQ(std::count(vInvFirst.begin(), vInvFirst.end(), invBlock), 1);
    EXPECT_EQ(std::count(vInvFirst.begin(), vInvFirst.end(), invKnown), 0);
    const size_t nTxFirst = vInvFirst.size() - 1;
    // 400 transactions at one in four give about 100, with a standard deviation of about 9, so the
    // bounds leave room for any likely salt.
    EXPECT_GT(nTxFirst, 50u);
    EXPECT_LT(nTxFirst, 150u);
    // The transactions held back replace the queue; sent and known items are gone from it.
    EXPECT_EQ(peer.vInvToSend.size(), 400u - nTxFirst);
    // The same salt decides again: another ordinary pass sends none of those held back.
    EXPECT_TRUE(Send(false).empty());

    const auto vTrickle = Send(true);
    ASSERT_EQ(Commands(vTrickle), std::vector<std::string>{"inv"});
    const auto vInvTrickle = Decode<std::vector<CInv>>(vTrickle[0].second);
    EXPECT_EQ(vInvTrickle.size(), 400u - nTxFirst);
    std::set<CInv> setAll(vInvFirst.begin(), vInvFirst.end());
    setAll.insert(vInvTrickle.begin(), vInvTrickle.end());
    // The 400 transactions and one block. As the two messages together hold 401 entries, no item
    // was sent twice.
    EXPECT_EQ(setAll.size(), 401u);
    EXPECT_TRUE(peer.vInvToSend.empty());
}

TEST_F(SendDutiesTest, TransactionsTheWalletMadeWaitForTheTricklePass) {
    CCreatingWallet wallet;
    std::vector<CInv> vTx;
    for (uint64_t n = 1; n <= 200; n++) {
        vTx.emplace_back(INV_TX, Hash256(std::span<const unsigned char>(
                                     reinterpret_cast<const unsigned char*>(&n), sizeof(n))));
        // Half of the transactions, the even ones, count as made by the wallet.
        if (n % 2 == 0) wallet.setCreated.insert(vTx.back().hash);
    }
    AttachWallet(&wallet);
    for (const CInv& inv : vTx) peer.QueueInventory(inv);

    const auto vFirst = Send(false);
    // About 25 of the 100 others pass the salt, so the first pass has something to send.
    ASSERT_EQ(Commands(vFirst), std::vector<std::string>{"inv"});
    for (const CInv& inv : Decode<std::vector<CInv>>(vFirst[0].second))
        EXPECT_FALSE(wallet.setCreated.contains(inv.hash)) << inv.hash.ToHex();
    const auto vTrickle = Send(true);
    ASSERT_EQ(Commands(vTrickle), std::vector<std::string>{"inv"});
    // Nothing is lost between the passes: the wallet's transactions are delayed, not dropped.
    EXPECT_EQ(Decode<std::vector<CInv>>(vFirst[0].second).size() +
                  Decode<std::vector<CInv>>(vTrickle[0].second).size(),
              200u);
    // Every pass gives the wallet its chance to re-broadcast.
    EXPECT_EQ(std::count(wallet.vCalls.begin(), wallet.vCalls.end(), "resend"), 2);
    // The wallet is a local variable, so it has to be unregistered before it goes out of scope, or
    // later sending would call a destroyed object.
    DetachWallet(&wallet);
}

TEST_F(SendDutiesTest, InventoryBatchesOfAThousand) {
    // Blocks are not held back, so an ordinary pass sends them all. Full batches are queued inside
    // the loop and the last 500 after it.
    for (uint64_t n = 1; n <= 2500; n++) peer.QueueInventory(CInv(INV_BLOCK, uint256(n)));
    std::vector<size_t> vSizes;
    for (const auto& [strCommand, strPayload] : Send(false)) {
        EXPECT_EQ(strCommand, "inv");
        vSizes.push_back(Decode<std::vector<CInv>>(strPayload).size());
    }
    EXPECT_EQ(vSizes, (std::vector<size_t>{1000, 1000, 500}));
}

// Data requests need the block index and the pool: a node on the fixture chain.
class DataRequestTest : public testnode::CNodeTest {
protected:
    CPeer peer{platform::INVALID_SOCKET, PeerAddress(IPv4(198, 51, 100, 7), 33112), "", true};
    CPeer peerOther{platform::INVALID_SOCKET, PeerAddress(IPv4(198, 51, 100, 8), 33112), "", true};

    void SetUp() override {
        CNodeTest::SetUp();
        StartNode();
        SetOverrideTime(nNow);
        peer.nVersion = peerOther.nVersion = 60001;
        // The map is shared by the whole process; request times left by another test would mix
        // with the ones checked here.
        mapInvRequested.clear();
    }
    // Runs an ordinary pass for peerTo and joins its "getdata" batches in the order sent. Any
    // other message in the buffer fails the test.
    std::vector<CInv> SentGetData(CPeer& peerTo) {
        LOCK(peerTo.cs_vSend);
        peerTo.vSend.clear();
        SendMessages(&peerTo, false);
        std::vector<CInv> vInv;
        for (const auto& [strCommand, strPayload] : SentMessages(peerTo.vSend)) {
            EXPECT_EQ(strCommand, "getdata");
            const auto vBatch = Decode<std::vector<CInv>>(strPayload);
            vInv.insert(vInv.end(), vBatch.begin(), vBatch.end());
        }
        return vInv;
    }
};

TEST_F(DataRequestTest, HaveInventory) {
    ProcessMain(1, 2);
    {
        LOCK2(cs_main, mempool.cs);
        // The pool is asked by hash alone, so a real transaction stored under a made-up one will
        // do.
        mempool.InsertUnchecked(uint256(0x51), fixtures.Main(1).vtx[0]);
        // Only the presence of the key is asked, so a null entry is enough. It has to be erased at
        // the end, before other code follows the pointer.
        mapOrphanTxByHash[uint256(0x52)] = nullptr;
    }
    const uint256 hashIndexedTx = fixtures.Main(2).vtx[0].GetId();
    const struct {
        CInv inv;
        // Types 0 and 3 are neither transaction nor block and count as known, even with a hash
        // that is unknown as a transaction.
        bool fHave;
    } cases[] = {
        {CInv(INV_TX, uint256(0x51)), true},
        {CInv(INV_TX, uint256(0x52)), true},
        {CInv(INV_TX, hashIndexedTx), true},
        {CInv(INV_TX, uint256(0x53)), false},
        {CInv(INV_BLOCK, fixtures.Main(2).GetHash()), true},
        {CInv(INV_BLOCK, uint256(0x54)), false},
        {CInv(0, uint256(0x53)), true},
        {CInv(3, uint256(0x53)), true},
    };
    LOCK(cs_main);
    CTxDB txdb("r");
    for (const auto& c : cases)
        EXPECT_EQ(HaveInventory(txdb, c.inv), c.fHave) << c.inv.type << " " << c.inv.hash.ToHex();
    mapOrphanTxByHash.erase(uint256(0x52));
}

TEST_F(DataRequestTest, DueRequestsGoOutAndKnownItemsAreDropped) {
    ProcessMain(1, 1);
    const CInv invKnown(INV_BLOCK, fixtures.Main(1).GetHash());
    const CInv invWanted(INV_BLOCK, uint256(0x61));
    const CInv invTx(INV_TX, uint256(0x62));
    for (const CInv& inv : {invKnown, invWanted, invTx}) peer.AskFor(inv);
    // A second peer announcing the same item is asked two minutes after the first.
    peerOther.AskFor(invWanted);

    EXPECT_EQ(SentGetData(peer), (std::vector<CInv>{invWanted, invTx}));
    // The known block is gone too: a request is taken off the map before HaveInventory is asked.
    EXPECT_TRUE(peer.mapAskFor.empty());
    EXPECT_EQ(mapInvRequested[invWanted], nNow * 1'000'000);
    EXPECT_EQ(mapInvRequested[invTx], nNow * 1'000'000);
    // This peer's request is set for later, so it stays in mapAskFor instead of being dropped.
    EXPECT_TRUE(SentGetData(peerOther).empty());

    SetOverrideTime(nNow + 119);
    EXPECT_TRUE(SentGetData(peerOther).empty());
    // A request is due when its time equals the present, so 119 seconds are too few and 120
    // enough. The item never arrived from the first peer, so it is still wanted.
    SetOverrideTime(nNow + 120);
    EXPECT_EQ(SentGetData(peerOther), std::vector<CInv>{invWanted});
}

}  // namespace

namespace {

// Once a day, outside the block download, every listed peer is offered our own address again;
// from the second time on the addresses each peer knows are forgotten first.
TEST_F(DataRequestTest, OwnAddressRefreshedDaily) {
    ProcessMain(1, 45);
    // SendMessages skips the address refresh while blocks are being downloaded.
    LeaveInitialDownload();
    const int64_t nStartTime = GetUnixTime();
    const CPeerAddress addrOther = PeerAddress(IPv4(5, 6, 7, 8), 33112);
    {
        LOCK(cs_vNodes);
        // The refresh goes over vNodes, so both peers have to be listed there, whichever of them
        // is being served.
        vNodes = {&peer, &peerOther};
    }
    // An address unrelated to the refresh, which shows whether the peer's known addresses were
    // forgotten.
    peerOther.MarkAddressKnown(addrOther);
    ASSERT_TRUE(AddLocal(CService(IPv4(1, 2, 3, 4), 33112), LOCAL_SCORE_MANUAL));
    const auto Queued = [](CPeer& pnode) {
        LOCK(pnode.cs_vAddrToSend);
        return pnode.vAddrToSend.size();
    };
    const auto Known = [&](CPeer& pnode) {
        LOCK(pnode.cs_vAddrToSend);
        return pnode.setAddrKnown.contains(addrOther);
    };

    // Serving one peer queues the address for both. This relies on nLastAddrRebroadcast still
    // being 0, which makes the refresh due and keeps it from forgetting anything. The pass is no
    // trickle pass, so the addresses stay queued and can be counted.
    SentGetData(peer);
    EXPECT_EQ(Queued(peer), 1u);
    EXPECT_EQ(Queued(peerOther), 1u);
    EXPECT_TRUE(Known(peerOther));
    peer.ClearAddressesToSend();
    peerOther.ClearAddressesToSend();

    // More than a day must have passed: at exactly 86400 seconds nothing happens, one second later
    // the refresh runs.
    SetOverrideTime(nStartTime + 86400);
    SentGetData(peer);
    EXPECT_EQ(Queued(peerOther), 0u);
    SetOverrideTime(nStartTime + 86401);
    SentGetData(peer);
    EXPECT_EQ(Queued(peerOther), 1u);
    EXPECT_FALSE(Known(peerOther));
    LOCK(cs_vNodes);
    // The peers are members of the fixture, so the list must not keep pointers to them after the
    // test.
    vNodes.clear();
}

}  // namespace
