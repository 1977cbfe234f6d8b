#include "assembler/boot_file.h"

#include <gtest/gtest.h>

TEST(BootFile, Placeholder) { SUCCEED(); }
