// The frame's draw order and the client's own 2D text over a 640 x 480
// virtual screen.
#pragma once

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int COLOR_TABLE_SIZE = 36;
extern const float g_colorTable[COLOR_TABLE_SIZE][4];
void SCR_UpdateScreen();
void SCR_DrawScreenField(int stereoField);
void SCR_Startup();
void SCR_Teardown();
void SCR_PushGraphValue(float value);
void SCR_ToScreenRect(float *x, float *y, float *width, float *height);
void SCR_DrawVirtualChar(int x, int y, float size, int ch);
void SCR_DrawCellChar(int x, int y, int ch);
void SCR_DrawCellRun(int x, int y, const char *text, int count);
void SCR_DrawText(int x, int y, const char *text, const float *rgba, bool forceColour, bool showCodes, float size,
                  bool shadow);
void SCR_DrawBigText(int x, int y, const char *text, float alpha, bool showCodes);
void SCR_DrawCellText(int x, int y, const char *text, const float *rgba, bool forceColour, bool showCodes);
// Entry points of the modules that the screen and the key code call; each
// host fills its own while its module runs, null otherwise.
struct clModuleHooks_t {
    void (*uiKey)(int key, int down);
    int (*uiCoversScreen)();
    void (*uiFrame)(int realTime);
    void (*uiConnectScreen)(int overlay);
    void (*cinematicFrame)();
};
extern clModuleHooks_t clHooks;
