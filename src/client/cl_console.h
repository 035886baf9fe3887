// The console: the cell ring, notify lines, the chat prompt.
#pragma once

#include <cstdint>

struct editField_t;
struct tm;

extern editField_t conField, chatField;
extern int conSavedFieldWidth;
extern int chatTeam, chatTarget;
// The console's local clock for time stamps (replaceable by tests).
extern int32_t (*con_localTime)(struct tm *out);
void Con_Startup();
void Con_Teardown();
void Con_CloseNow();
void Con_AdvanceSlide();
void Con_FitLayout();
void Con_DrawOverlay();
void Con_ForgetNotify();
void Con_ToggleConsole();
void Con_ScrollBack(int lines);
void Con_ScrollForward(int lines);
void Con_ScrollOldest();
void Con_ScrollNewest();
int Con_CellWidth();
int Con_CellHeight();
int Con_LineWidth();
int Con_CurrentLine();
int Con_DisplayLine();
float Con_DisplayFraction();
void Con_LineText(int line, char *out, int size);
