// Test doubles of the platform interfaces, gathered for fixtures.
#pragma once

#include "fake_processor.h"
#include "platform/services.h"
