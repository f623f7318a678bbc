// Test doubles of the platform interfaces, gathered for fixtures.
#pragma once

#include "fake_processor.h"
#include "fake_registration_runtime.h"
#include "platform/services.h"
