#include <QWidget>

#include "kit/service/runner.h"
