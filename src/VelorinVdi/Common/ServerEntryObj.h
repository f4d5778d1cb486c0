#pragma once

// The first object of a server run mode: the process-wide start-up (application set-up with
// the run mode's configuration file, the abnormal-exit record, the crash hook, the
// error-handling set-up), once per process. Made first, kept for the whole run, destroyed
// last (then it stops the network thread); a second one in the process, even after the
// first is gone, is a fatal assertion.

#include <string>

#include "Utils/IBasicInterface.h"

namespace VelorinVdi::Common {

class ServerEntryObj : public Utils::IBasicInterface {
public:
    // configName: a file beside the executable ("config.ini", the service
    // "service_config.ini"). Throws AppUtils::AppSetupError when the set-up cannot be made.
    explicit ServerEntryObj(const std::wstring& configName);
    ~ServerEntryObj() override;
};

}  // namespace VelorinVdi::Common
