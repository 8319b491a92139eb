#include "harkline/platform/linux/sphinx/pipeline.h"

#include <gtest/gtest.h>
