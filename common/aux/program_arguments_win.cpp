/*
 * Splits the process's UTF-16 command line into words and converts each to UTF-8, using argv when
 * the split fails.
 */
#include "aux/program_arguments.h"

#include <windows.h>

#include <shellapi.h>

#include "aux/wide_text.h"

namespace tav {

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        // Out of memory: the narrow words are all there is.
        return argc < 1 ? std::vector<std::string>{}
                        : std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> arguments;
    // Word 0 is the program's name. The words share one block, so a single LocalFree releases
    // them.
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromWide(words[i]));
    ::LocalFree(words);
    return arguments;
}

}  // namespace tav
