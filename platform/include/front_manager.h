/* The box's front-panel library, as panel_text uses it.
 * On the box the real library provides these; on a PC platform/frontpanel
 * does. */
#ifndef FRONT_MANAGER_H
#define FRONT_MANAGER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the front-panel service; takes the program's command line. */
int FrontManager_Start(int argc, char **argv);

/* Shows a zero-terminated text on the panel. */
int FrontManager_DisplayString(const char *text);

#ifdef __cplusplus
}
#endif

#endif
