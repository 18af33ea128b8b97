#include "uninstall_sequence.h"
#include <gtest/gtest.h>
