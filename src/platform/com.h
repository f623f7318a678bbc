// The COM, DMO and parameter definitions the core is written against.
#pragma once

#include "tonavex/com_base.h"
#include "tonavex/media_params.h"
