#include "kit/values/point.h"
