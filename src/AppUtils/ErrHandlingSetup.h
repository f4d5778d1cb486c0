#pragma once

namespace AppUtils {

class AppConfig;

// Installs the process's stack-trace policies from the configuration, once per process:
// the capture hook (raw key "DisableStackTraces": a boolean word, true forbids every
// capture), which logs
// how long the first capture took, and the exception stack-trace controller in the mode of
// "ThreadStackCaptureMode". Both stay for the life of the process. A value of either key
// that the program cannot take throws AppSetupError naming the key (a word that is no
// boolean before anything is installed; an unknown mode with the capture hook installed).
void ErrHandlingSetup(const AppConfig& config);

}  // namespace AppUtils
