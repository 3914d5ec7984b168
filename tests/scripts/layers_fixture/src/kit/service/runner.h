#pragma once
#include "kit/values/point.h"
