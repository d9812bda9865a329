#pragma once
// The daemon's console answers to the notification signals that want a user: a message is
// written to the log and to standard error, and every fee question is answered yes. No other
// signal gets a receiver, so Translate gives every text back unchanged and the start-up
// progress lines go only to the log. No state, no lock of their own (the log has its own).

#include <cstdint>
#include <string>

// Logs "<caption>: <message>\n" and writes the same text to standard error in one write; returns
// 4. The RPC server's message that suggests a password (it carries "rpcpassword=") only goes to
// standard error, so the suggestion never lands in the log.
int ConsoleMessageBox(const std::string& strMessage, const std::string& strCaption, int nStyle);

// Always true, showing nothing.
bool ConsoleAskFee(int64_t nFeeRequired, const std::string& strCaption);

// Connects the two above to uiSignals. Once, before any other thread exists.
void ConnectConsoleUi();
