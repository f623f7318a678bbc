// Test doubles of the platform interfaces, gathered for fixtures.
#pragma once

#include "fake_environment.h"
#include "fake_processor.h"
#include "fake_registration_runtime.h"
#include "fake_registry.h"
#include "platform/services.h"
