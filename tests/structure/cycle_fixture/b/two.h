// Includes c, which includes a: a cycle of three folders.
#pragma once
#include "c/three.h"
