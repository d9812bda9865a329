// The files the node reads at start-up, which anyone with access to the data directory may have
// changed: the address manager's "peers.dat" body, the records of "wallet.dat" and the
// configuration file.

#include <boost/program_options/errors.hpp>

#include <string>
#include <vector>

#include "core/datadir.h"
#include "core/options.h"
#include "net/addrman.h"
#include "tests/fuzz/fuzz.h"
#include "tests/support/testutil.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

// The body read into a fresh manager; one that reads keeps every invariant, and written again
// it reads back to a manager that writes the same body.
FUZZ_TARGET(peersdat) {
    CDataStream ss(vData, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    CAddrman addrmanRead;
    try {
        ss >> addrmanRead;
    } catch (const stream_failure&) {
        FUZZ_CHECK(addrmanRead.GetNewCount() == 0 && addrmanRead.GetTriedCount() == 0);
        return;
    }
    FUZZ_CHECK(addrmanRead.CheckInvariants().empty());
    CDataStream ssOut(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ssOut << addrmanRead;
    CAddrman addrmanBack;
    ssOut >> addrmanBack;
    FUZZ_CHECK(ssOut.empty());
    FUZZ_CHECK(addrmanBack.GetNewCount() == addrmanRead.GetNewCount());
    FUZZ_CHECK(addrmanBack.GetTriedCount() == addrmanRead.GetTriedCount());
    CDataStream ssRead(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ssRead << addrmanRead;
    CDataStream ssBack(SERIAL_DISK, CLIENT_VERSION_NUMBER);
    ssBack << addrmanBack;
    FUZZ_CHECK(ssRead.str() == ssBack.str());
    // (Select is left out: for an entry of weight near 0 it draws about a million random numbers
    // before it gives up refusing, which would make this target crawl.)
    addrmanRead.SampleAddresses();
    FUZZ_CHECK(addrmanRead.CheckInvariants().empty());
}

// Records (key bytes, value bytes), each a serialized byte vector, walked into a wallet without
// a file as LoadWallet walks the file's cursor, until a record is refused or cut short.
FUZZ_TARGET(walletrecords) {
    CWallet wallet("");
    wallet.fHasFile = false;
    CWalletLoadState state;
    CDataStream ss(vData, SERIAL_DISK, CLIENT_VERSION_NUMBER);
    LOCK(wallet.cs_wallet);
    while (!ss.empty()) {
        std::vector<unsigned char> vchKey, vchValue;
        try {
            ss >> vchKey >> vchValue;
        } catch (const stream_failure&) {
            return;
        }
        CDataStream ssKey(vchKey, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        CDataStream ssValue(vchValue, SERIAL_DISK, CLIENT_VERSION_NUMBER);
        try {
            if (!LoadWalletRecord(wallet, ssKey, ssValue, state)) return;
        } catch (const stream_failure&) {
            return;
        }
    }
    // A loaded transaction is written back as it was read (the repaired ones are): its record
    // must read again to the same record.
    for (const auto& [hash, wtx] : wallet.mapWallet) {
        CDataStream ssTx(SERIAL_DISK, CLIENT_VERSION_NUMBER);
        ssTx << wtx;
        const std::string strTx = ssTx.str();
        CheckReserialize<CWalletTx>(FuzzBytes(reinterpret_cast<const uint8_t*>(strTx.data()), strTx.size()),
                                    SERIAL_DISK, CLIENT_VERSION_NUMBER, nullptr, false);
    }
}

// The text as the configuration file of the data directory, read into empty maps.
FUZZ_TARGET(configfile) {
    static const boost::filesystem::path pathConfig = GetConfigFilePath();
    testutil::WriteFile(pathConfig, FuzzText(vData));
    OptionMap mapSettings;
    OptionListMap mapLists;
    try {
        LoadConfigFile(mapSettings, mapLists);
    } catch (const boost::program_options::error&) {
        return;
    }
    // ("-no" alone negates "-", a name nothing reads.)
    for (const auto& [strName, strValue] : mapSettings) FUZZ_CHECK(!strName.empty() && strName[0] == '-');
    for (const auto& [strName, vValues] : mapLists) FUZZ_CHECK(mapSettings.count(strName) && !vValues.empty());
}
