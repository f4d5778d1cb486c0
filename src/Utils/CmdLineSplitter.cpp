/*
 * Divides a command line at a separator argument into two lists that both begin with the program
 * path. Callers check SeparatorRepeated first, because the constructor asserts on a second
 * separator.
 */
#include "Utils/CmdLineSplitter.h"

#include "ESS/Assert.h"
#include "Platform/ArgvPointers.h"

namespace Utils {

bool SeparatorRepeated(int argc, const char* const argv[], const std::string& separator) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == separator) ++count;
    }
    return count > 1;
}

CmdLineSplitter::CmdLineSplitter(int argc, const char* const argv[], std::string separator) {
    ESS_ASSERT(argc >= 1);
    m_left.emplace_back(argv[0]);
    m_right.emplace_back(argv[0]);
    bool leftSide = true;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == separator) {
            ESS_ASSERT(leftSide);
            leftSide = false;
            continue;
        }
        (leftSide ? m_left : m_right).emplace_back(argv[i]);
    }
    // Built only after both lists are complete, since further growth could move the strings.
    m_leftArgv = Platform::ArgvPointers(m_left);
    m_rightArgv = Platform::ArgvPointers(m_right);
}

}  // namespace Utils
