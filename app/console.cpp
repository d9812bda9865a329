/*
 * Two receivers that answer at once without reading any input, and the call that hooks them to the
 * shared signals, so code raising ShowMessage or ConfirmFee need not wait for a user.
 */
#include "app/console.h"

#include <cstdio>

#include "core/log.h"
#include "core/ui_signals.h"

int ConsoleMessageBox(const std::string& strMessage, const std::string& strCaption, int nStyle) {
    const std::string strLine = strCaption + ": " + strMessage + "\n";
    if (strMessage.find("rpcpassword=") == std::string::npos) DebugPrintf("%s", strLine.c_str());
    std::fputs(strLine.c_str(), stderr);
    return 4;
}

bool ConsoleAskFee(int64_t nFeeRequired, const std::string& strCaption) { return true; }

void ConnectConsoleUi() {
    uiSignals.ShowMessage.connect(ConsoleMessageBox);
    uiSignals.ConfirmFee.connect(ConsoleAskFee);
}
