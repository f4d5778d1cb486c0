#pragma once

namespace AppStart {

// The program entry: prepares the process-wide services and runs the selected run mode.
// Its result is the process's exit code.
int ProgramEntry(int argc, char* argv[]);

}  // namespace AppStart
