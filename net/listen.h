#pragma once
// The node's listening sockets and its listening port.

#include <string>
#include <vector>

#include "net/netaddr.h"
#include "platform/socket.h"

// The listening sockets, filled by start-up before the socket thread starts and only read
// afterwards; they stay open until the process ends.
extern std::vector<platform::SOCKET> vhListenSocket;

// "-port" cut to its low 16 bits; by default 33112, 32112 on the test network.
unsigned short GetListenPort();

// Opens a non-blocking TCP socket (address reuse on; IPv6 only on an IPv6 socket, so that an IPv4
// listener can share the port), binds it to addrBind, listens with the largest backlog and adds it
// to vhListenSocket; a routable address is then our own (AddLocal with LOCAL_SCORE_BIND) unless
// fDiscover is off. On failure the socket is closed, strError holds the reason (also logged) and
// the result is false; a port in use reads "Unable to bind to <address:port> on this computer.
// Tarmelon is probably already running.".
bool BindListenSocket(const CService& addrBind, std::string& strError);
