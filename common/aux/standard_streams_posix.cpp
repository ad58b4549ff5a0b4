#include "aux/standard_streams.h"

namespace tav {

void prepareStandardStreams() {}

}  // namespace tav
