// Closes the cycle.
#pragma once
#include "a/one.h"
