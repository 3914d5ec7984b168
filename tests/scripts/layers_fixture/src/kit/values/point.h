#pragma once
#include <vector>

#include "kit/base/clock.h"
