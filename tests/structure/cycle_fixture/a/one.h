// Includes b, which includes it back.
#pragma once
#include "b/two.h"
