// The main job as shipped, but with its WebSocket servers' read tracking off: AppRelayVsBeast
// runs it beside the shipped one to show what the tracking costs. Never installed.
#include "AppStart/ProgramEntry.h"
#include "VelorinVdi/Common/WsTranspSrv.h"

int main(int argc, char* argv[]) {
    VelorinVdi::Common::BenchWithoutPeerReadTracking();
    return AppStart::ProgramEntry(argc, argv);
}
