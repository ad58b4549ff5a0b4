/*
 * Substitutes an argument into a message in a single pass, so a %s inside the argument stays
 * literal.
 */
#include "message/language.h"

namespace tav {

std::string formatMessage(const std::string& text, const std::string& arg) {
    std::string out = text;
    const size_t at = out.find("%s");
    if (at != std::string::npos) {
        out.replace(at, 2, arg);
    }
    return out;
}

}  // namespace tav
