// Linked into every test program: sets the variables that the build wrote
// for this test (program paths, the target emulator, ENV entries) before any
// test runs, so the test and the processes it starts see them.
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

[[gnu::constructor]] void load_test_env()
{
    const char *file = std::getenv("BOX_TEST_ENV_FILE");
    if (file == nullptr)
        return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
}

} // namespace
