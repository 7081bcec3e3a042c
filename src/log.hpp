#pragma once

#include <util/base.h>

// Every line the plug-in writes carries the same prefix, so support can grep one word.
#define VEXRA_LOG(level, format, ...) blog(level, "[VEXRA Pro] " format, ##__VA_ARGS__)
