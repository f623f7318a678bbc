// Test doubles of the platform interfaces, gathered for fixtures.
#pragma once

#include "platform/services.h"
