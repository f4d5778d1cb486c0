// Stands for a benchmark whose peer refuses it: its run's log is written, then an error
// nobody catches leaves a thread of it, as a refused client's "End of file" did. The run
// must say why, end with 1 and leave its temporary folder behind it removed.

#include <stdexcept>
#include <thread>

#include "BenchLogs.h"
#include "ObLogV2/ObLogRootV2.h"

int main() {
    const BenchEnv::PrivateLog privateLog;
    ObLog::Root().Add(ObLogV2::TagWarning(), "the peer is about to refuse");
    std::thread peer([] { throw std::runtime_error("End of file"); });
    peer.join();
    return 0;
}
