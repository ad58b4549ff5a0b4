// The programmer tools' message catalogue.
#pragma once

#include "message/language.h"
