// Linked into every test program: sets the variables that the build wrote
// for this test (program paths, the target emulator, ENV entries) before any
// test runs, so the test and the processes it starts see them. The file is
// named by BOX_TEST_ENV_FILE (as CTest runs it) or lies beside the program
// as <program>.env (when it is started by hand).
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

[[gnu::constructor]] void load_test_env()
{
    std::string file;
    if (const char *named = std::getenv("BOX_TEST_ENV_FILE")) {
        file = named;
    } else {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return;
        file.assign(self, static_cast<size_t>(n));
        file += ".env";
    }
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
