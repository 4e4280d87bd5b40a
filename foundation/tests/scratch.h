// The tests' scratch home lives in the shared test helpers; this name stays for the tests
// that still include it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch.h"
