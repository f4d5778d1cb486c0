#pragma once

// The contract every media-bridge-control transport keeps, as a value-parameterised suite
// that each transport's test program runs: link vdi_mbc_transp_contract and instantiate
// MbcContract::MbcTranspContract with the transport's factories. Checked: a factory always
// returns a transport; a link that cannot be set up ends in FatalError, announced through
// OnStateChanged, and a change caused during construction arrives only after the factory has
// returned; SendData while not Connected drops the bytes with a Warning on the transport's log.
//
// Usage:
//     using MbcContract::MbcTranspContract;
//     INSTANTIATE_TEST_SUITE_P(TcpClient, MbcTranspContract,
//         testing::Values(MbcContract::Case{"TcpClient", makeFailing, makeNotConnected}),
//         MbcContract::CaseName);

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaBridgeControl/MbcTransport.h"
#include "ObLogV2/ObLogNodeV2.h"

namespace MbcContract {

// Called on the message thread the transport is to live on, like the channel leg's factories.
using Factory = std::function<std::unique_ptr<MediaBridgeControl::IMbcTransp>(
    ObLogV2::Log& parentLog, MediaBridgeControl::IMbcTranspEvents& events)>;

struct Case {
    std::string name;       // a test-name part: letters, digits, '_'
    Factory failing;        // a transport whose link cannot be set up
    Factory notConnected;   // a transport that is not Connected when made and stays so for a while
};

std::string CaseName(const testing::TestParamInfo<Case>& info);
// Test names and failure texts show the case's name.
void PrintTo(const Case& c, std::ostream* os);

// What one run saw, for the checks below.
struct Observed {
    bool madeTransport = false;
    int changesDuringFactory = 0;          // OnStateChanged before the factory returned
    std::vector<std::string> states;       // the state read at each OnStateChanged, in order
    std::string stateAfterChanges;         // read once the changes have arrived
    int warningsBySend = 0;                // Warning records written by SendData
    int receivedChunks = 0;                // OnRecvData calls
    bool sendThrew = false;
};

// Makes a transport with failing on a message thread of its own, waits up to waitLimit for
// its FatalError (or a change inside the factory), then sends to it.
Observed RunFailing(const Factory& failing, std::chrono::milliseconds waitLimit = std::chrono::seconds(10));
// Makes a transport with notConnected and sends to it at once.
Observed RunNotConnected(const Factory& notConnected);

class MbcTranspContract : public testing::TestWithParam<Case> {};

}  // namespace MbcContract
