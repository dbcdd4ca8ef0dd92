// The front-panel library on a PC: the panel is a line on standard error
// and, when BOX_FRONTPANEL_FILE names a file, that file.
#include "front_manager.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// The panel refreshes at 50 Hz; a display call takes one refresh, so a
// caller that shows its text in a loop does not spin a processor core.
constexpr long kRefreshNs = 20L * 1000 * 1000;

bool started = false;
bool shown_once = false;
std::string shown;

void refresh_pause()
{
    timespec t{0, kRefreshNs};
    nanosleep(&t, nullptr);
}

// Replaces the file's content in one step (a new file renamed over it), so
// a reader never sees half a text.
void write_panel_file(const char *path, const std::string &text)
{
    std::string tmp = std::string(path) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return;
    bool ok = std::fprintf(f, "%s\n", text.c_str()) >= 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path) != 0)
        std::remove(tmp.c_str());
}

} // namespace

extern "C" int FrontManager_Start(int, char **)
{
    started = true;
    shown_once = false;
    shown.clear();
    std::fputs("front panel: started\n", stderr);
    // A panel file left from an earlier run does not show this run's text.
    if (const char *path = std::getenv("BOX_FRONTPANEL_FILE"); path != nullptr && *path != '\0')
        std::remove(path);
    return 0;
}

extern "C" int FrontManager_DisplayString(const char *text)
{
    if (!started || text == nullptr)
        return -1;
    std::string now(text);
    if (!shown_once || now != shown) {
        shown = now;
        shown_once = true;
        if (isatty(STDERR_FILENO))
            std::fprintf(stderr, "\r\033[Kfront panel: [%s]", shown.c_str());
        else
            std::fprintf(stderr, "front panel: [%s]\n", shown.c_str());
        std::fflush(stderr);
        if (const char *path = std::getenv("BOX_FRONTPANEL_FILE"); path != nullptr && *path != '\0')
            write_panel_file(path, shown);
    }
    refresh_pause();
    return 0;
}
